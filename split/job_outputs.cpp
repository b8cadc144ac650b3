#include "split/job_outputs.h"

#include <algorithm>

void COutputSet::Protect(std::vector<FileId> ids)
{
    m_callerProtected = std::move(ids);
}

void COutputSet::Reset()
{
    m_outputs.clear();
    m_protected = m_callerProtected;
}

bool COutputSet::IsProtected(const FileId& id) const
{
    return std::find(m_protected.begin(), m_protected.end(), id) != m_protected.end();
}

bool COutputSet::CheckFinal(const CString& finalPath, CString& reason)
{
    FileStatus status;
    if (!m_fs.Stat(finalPath, status))
    {
        reason = m_fs.GetErrorText();
        return false;
    }
    switch (status.kind)
    {
    case FileKind::Missing:
        return true;
    case FileKind::Directory:
        reason = "it is a folder";
        return false;
    case FileKind::Other:
        reason = "it is not a regular file";
        return false;
    case FileKind::Regular:
        break;
    }
    if (IsProtected(status.id))
        reason = "it is one of the files being read";
    else if (!m_bReplace)
        reason = OUTPUT_EXISTS;
    else if (status.IsReadOnly())
        reason = "it is read-only";
    else
        return true;
    return false;
}

bool COutputSet::Create(CFile& file, const CString& finalPath, unsigned permissions,
                        CString& reason)
{
    if (!CheckFinal(finalPath, reason))
        return false;
    Output output{finalPath, CString(), FileId{}, CString()};
    if (!m_fs.CreateTemporary(file, finalPath, permissions, output.tempPath))
    {
        reason = m_fs.GetErrorText();
        return false;
    }
    FileStatus status;
    if (!file.GetStatus(status))
    {
        reason = file.GetErrorText();
        file.Close();
        m_fs.Remove(output.tempPath);
        return false;
    }
    output.id = status.id;
    m_outputs.push_back(output);
    return true;
}

bool COutputSet::Commit(CString& failedPath, CString& reason)
{
    // Every final name is checked before the first rename, so that a name that cannot be used
    // leaves all as it was.
    for (const Output& output : m_outputs)
    {
        if (!CheckFinal(output.finalPath, reason))
        {
            failedPath = output.finalPath;
            return false;
        }
    }
    // Files being replaced step aside first, so that every rename below can refuse to replace
    // (a file that appears meanwhile is never lost) and a failure can bring them back.
    std::size_t committed = 0;
    bool ok = true;
    for (Output& output : m_outputs)
    {
        FileStatus status;
        if (!m_fs.Stat(output.finalPath, status))
            ok = false;
        else if (status.kind == FileKind::Regular)
        {
            auto placeholder = m_fs.NewFile();
            ok = m_fs.CreateTemporary(*placeholder, output.finalPath, 0600, output.backupPath);
            placeholder->Close();
            if (ok && !m_fs.Rename(output.finalPath, output.backupPath, true))
            {
                m_fs.Remove(output.backupPath);
                output.backupPath.Empty();
                ok = false;
            }
        }
        if (!ok)
        {
            failedPath = output.finalPath;
            reason = m_fs.GetErrorText();
            Undo(0);
            return false;
        }
    }
    for (Output& output : m_outputs)
    {
        if (!m_fs.Rename(output.tempPath, output.finalPath, false))
        {
            failedPath = output.finalPath;
            reason = m_fs.GetErrorText();
            Undo(committed);
            return false;
        }
        output.tempPath.Empty();
        ++committed;
    }
    for (Output& output : m_outputs)
    {
        if (!output.backupPath.IsEmpty())
            m_fs.Remove(output.backupPath);
        output.backupPath.Empty();
    }
    return true;
}

void COutputSet::Undo(std::size_t committed)
{
    for (std::size_t i = 0; i < committed; ++i)
    {
        Output& output = m_outputs[i];
        // Only what this job put there: another program may have taken the name since.
        FileStatus status;
        if (m_fs.Stat(output.finalPath, status) && status.kind == FileKind::Regular &&
            status.id == output.id)
            m_fs.Remove(output.finalPath);
    }
    for (Output& output : m_outputs)
    {
        // A replaced file that cannot go back stays under its backup name rather than be lost.
        if (!output.backupPath.IsEmpty() && m_fs.Rename(output.backupPath, output.finalPath, false))
            output.backupPath.Empty();
    }
}

void COutputSet::RemoveTemporaries()
{
    for (Output& output : m_outputs)
    {
        if (!output.tempPath.IsEmpty())
            m_fs.Remove(output.tempPath);
        output.tempPath.Empty();
    }
}

std::vector<CString> COutputSet::FinalPaths() const
{
    std::vector<CString> paths;
    for (const Output& output : m_outputs)
        paths.push_back(output.finalPath);
    return paths;
}
