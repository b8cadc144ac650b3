// The open-file dialog: the program's filter parsed once, the path the user chose, and its
// extension.

#include "platform/core/file.h"
#include "platform/ui/user_hooks.h"
#include "platform/ui/window.h"

CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defExt, LPCSTR fileName, DWORD flags,
                         LPCSTR filter, CWnd* /*parent*/)
    : m_bOpen(openFileDialog), m_strDefExt(defExt), m_strFileName(fileName), m_dwFlags(flags),
      m_strFilter(filter)
{
}

// Splits at the bars, then takes the parts in pairs of name and patterns until an empty name or an
// incomplete pair. "Text|*.txt;*.log||" gives the parts "Text", "*.txt;*.log" and "", hence one
// filter with two patterns. Text after the last bar is dropped.
std::vector<CFileDialog::Filter> CFileDialog::ParseFilter(LPCSTR filter)
{
    std::vector<CString> parts;
    std::string current;
    for (const char* p = filter ? filter : ""; *p; ++p)
    {
        if (*p == '|')
        {
            parts.emplace_back(current);
            current.clear();
        }
        else
        {
            current += *p;
        }
    }
    std::vector<Filter> filters;
    for (size_t i = 0; i + 1 < parts.size() && !parts[i].IsEmpty(); i += 2)
    {
        Filter entry{parts[i], {}};
        std::string pattern;
        // The added semicolon closes the last pattern, so it needs no step of its own after the
        // loop.
        for (char ch : parts[i + 1].str() + ";")
        {
            if (ch == ';')
            {
                if (!pattern.empty())
                    entry.patterns.emplace_back(pattern);
                pattern.clear();
            }
            else
            {
                pattern += ch;
            }
        }
        filters.push_back(std::move(entry));
    }
    return filters;
}

INT_PTR CFileDialog::DoModal()
{
    const FileDialogRequest request{m_bOpen != FALSE, m_strFilter, m_dwFlags, m_strDefExt,
                                    m_strFileName};
    const std::optional<CString> chosen = zorv::ui::hooks::OpenFileDialog(request);
    // An empty path counts as a cancel, and m_strPath keeps its earlier value.
    if (!chosen || chosen->IsEmpty())
        return IDCANCEL;
    m_strPath = *chosen;
    return IDOK;
}

CString CFileDialog::GetFileExt() const
{
    CString folder, name;
    // The folder is split off first so that a dot in its name is not taken for the extension's.
    // "x.tar.gz" gives "gz".
    SplitPath(m_strPath, folder, name);
    const int dot = name.ReverseFind('.');
    return dot < 0 ? CString() : name.Mid(dot + 1);
}
