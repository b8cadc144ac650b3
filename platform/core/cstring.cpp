/*
 * Formats, searches, slices and loads texts held in a std::string. Positions count bytes, so a
 * slice can split a multi-byte UTF-8 character. Resource texts come through one lookup shared by
 * the program, and until it is installed every load gives an empty text.
 */
#include "platform/core/cstring.h"

#include <cstdarg>
#include <cstdio>

namespace
{
StringResourceLookup g_lookup = nullptr;
}

void SetStringResourceLookup(StringResourceLookup lookup)
{
    g_lookup = lookup;
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up the list it is given, so it gets a copy and `args` stays good for the
    // second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
    {
        m_text.clear();
    }
    else
    {
        // One byte more for the terminator, cut off again below: "%d" with 42 measures 2, fills 3
        // and ends at 2.
        m_text.assign(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(m_text.data(), m_text.size(), format, args);
        m_text.resize(static_cast<size_t>(length));
    }
    va_end(args);
}

int CString::Find(const char* sub) const
{
    const auto at = m_text.find(sub ? sub : "");
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const
{
    const auto at = m_text.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const
{
    return CString(m_text.substr(0, count < 0 ? 0 : static_cast<size_t>(count)));
}

CString CString::Mid(int first) const
{
    if (first < 0)
        first = 0;
    // substr would throw for a start past the end.
    if (static_cast<size_t>(first) >= m_text.size())
        return CString();
    return CString(m_text.substr(static_cast<size_t>(first)));
}

BOOL CString::LoadStringA(UINT id)
{
    const char* text = g_lookup ? g_lookup(id) : nullptr;
    m_text = text ? text : "";
    return text != nullptr && *text != '\0';
}

CString Quoted(const CString& path)
{
    return CString("\"") + path + "\"";
}
