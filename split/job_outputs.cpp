#include "split/job_outputs.h"

#include <algorithm>

namespace
{
/// What a failure's reason adds for a file that could not get its name back.
CString Kept(const CString& finalPath, const CString& where)
{
    CString text;
    text.Format(". The file that had the name \"%s\" is now \"%s\"", finalPath.c_str(),
                where.c_str());
    return text;
}
} // namespace

void COutputSet::Protect(std::vector<FileId> ids)
{
    // In force at once (a caller without jobs never resets), and again from each Reset.
    m_callerProtected = std::move(ids);
    m_protected = m_callerProtected;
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

bool COutputSet::CheckStatus(const FileStatus& status, CString& reason) const
{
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
    else if (!m_bReplace ||
             (m_bReplaceLimited && std::find(m_replaceable.begin(), m_replaceable.end(),
                                             status.id) == m_replaceable.end()))
        reason = OUTPUT_EXISTS;
    else if (status.IsReadOnly())
        reason = "it is read-only";
    else
        return true;
    return false;
}

bool COutputSet::StatFinal(const CString& finalPath, FileStatus& status, CString& reason)
{
    if (m_fs.Stat(finalPath, status))
        return CheckStatus(status, reason);
    reason = m_fs.GetErrorText();
    return false;
}

bool COutputSet::CheckFinal(const CString& finalPath, CString& reason)
{
    FileStatus status;
    return StatFinal(finalPath, status, reason);
}

COutputSet::~COutputSet()
{
    try
    {
        RemoveTemporaries();
    }
    catch (...)
    {
        // A destructor cannot fail; what it could not remove stays beside the final name.
    }
}

COutputSet::Output* COutputSet::FindReserved(const CString& finalPath)
{
    for (Output& output : m_outputs)
        if (!output.created && output.tempPath.IsEmpty() && output.finalPath == finalPath)
            return &output;
    return nullptr;
}

bool COutputSet::Reserve(const CString& finalPath, CString& reason)
{
    FileStatus status;
    if (!StatFinal(finalPath, status, reason))
        return false;
    Output output;
    output.finalPath = finalPath;
    // Replacing means replacing this file, the one there when replacing was agreed to.
    output.replaces = status.kind == FileKind::Regular;
    output.replaced = status.id;
    m_outputs.push_back(output);
    return true;
}

bool COutputSet::Create(CFile& file, const CString& finalPath, unsigned permissions,
                        CString& reason)
{
    Output* reserved = FindReserved(finalPath);
    const bool fresh = !reserved;
    if (fresh)
    {
        if (!Reserve(finalPath, reason))
            return false;
        reserved = &m_outputs.back();
    }
    else
    {
        // The name was fixed at set-up: whatever took it since is never the file to replace.
        FileStatus status;
        if (!m_fs.Stat(finalPath, status))
        {
            reason = m_fs.GetErrorText();
            return false;
        }
        if (status.kind == FileKind::Regular &&
            !(reserved->replaces && status.id == reserved->replaced))
        {
            reason = OUTPUT_APPEARED;
            return false;
        }
        if (!CheckStatus(status, reason))
            return false;
    }
    // The temporary's name goes straight into its entry, so that nothing can lose it.
    Output& output = *reserved;
    FileStatus created;
    if (!m_fs.CreateTemporary(file, finalPath, permissions, output.tempPath))
        reason = m_fs.GetErrorText();
    else if (!file.GetStatus(created))
    {
        reason = file.GetErrorText();
        file.Close();
        m_fs.Remove(output.tempPath);
    }
    else
    {
        output.id = created.id;
        output.created = true;
        return true;
    }
    output.tempPath.Empty();
    if (fresh)
        m_outputs.pop_back();
    return false;
}

bool COutputSet::Redirect(const CString& finalPath, const CString& otherPath)
{
    Output* other = FindReserved(otherPath);
    if (!other)
        return false;
    for (Output& output : m_outputs)
        if (output.created && output.finalPath == finalPath)
        {
            other->tempPath = output.tempPath;
            other->id = output.id;
            other->created = true;
            output.created = false;
            output.tempPath.Empty();
            return true;
        }
    return false;
}

bool COutputSet::CheckAtCommit(const Output& output, CString& reason)
{
    FileStatus status;
    if (!StatFinal(output.finalPath, status, reason))
        return false;
    if (status.kind == FileKind::Regular && !(output.replaces && status.id == output.replaced))
    {
        reason = OUTPUT_APPEARED;
        return false;
    }
    return true;
}

bool COutputSet::Place(Output& output, CString& reason)
{
    FileStatus status;
    if (!m_fs.Stat(output.finalPath, status))
    {
        reason = m_fs.GetErrorText();
        return false;
    }
    if (status.kind == FileKind::Missing)
    {
        // Free, or its file went away meanwhile: a rename that never replaces.
        if (m_fs.Rename(output.tempPath, output.finalPath, false))
        {
            output.tempPath.Empty();
            output.placed = true;
            return true;
        }
        reason = m_fs.GetErrorText();
        if (m_fs.Stat(output.finalPath, status) && status.kind != FileKind::Missing)
            reason = OUTPUT_APPEARED;
        return false;
    }
    if (!output.replaces || status.kind != FileKind::Regular || status.id != output.replaced)
    {
        reason = OUTPUT_APPEARED;
        return false;
    }
    CString aside;
    switch (m_fs.ReplaceOnly(output.tempPath, output.finalPath, output.replaced, aside))
    {
    case ReplaceResult::Replaced:
        output.tempPath.Empty();
        output.asidePath = aside;
        output.placed = true;
        return true;
    case ReplaceResult::Other:
        reason = OUTPUT_APPEARED;
        break;
    case ReplaceResult::Failed:
        reason = m_fs.GetErrorText();
        break;
    }
    if (aside == output.tempPath)
    {
        // Swapped, but not back: the new file has the final name, and the undo tries again.
        output.tempPath.Empty();
        output.asidePath = aside;
        output.placed = true;
    }
    else if (!aside.IsEmpty())
        reason += Kept(output.finalPath, aside);
    return false;
}

bool COutputSet::Commit(CString& failedPath, CString& reason)
{
    // Every final name is checked before the first is taken, so that a name that cannot be used
    // leaves all as it was.
    for (const Output& output : m_outputs)
    {
        if (output.created && !CheckAtCommit(output, reason))
        {
            failedPath = output.finalPath;
            return false;
        }
    }
    try
    {
        if (!PlaceAll(failedPath, reason))
            return false;
    }
    catch (...)
    {
        // All or none, an exception too: what was placed goes back before it travels on.
        CString ignored;
        Undo(ignored);
        throw;
    }
    RemoveAsides();
    return true;
}

void COutputSet::RemoveAsides()
{
    for (Output& output : m_outputs)
    {
        FileStatus status;
        if (!output.asidePath.IsEmpty() && m_fs.Stat(output.asidePath, status) &&
            status.kind == FileKind::Regular && status.id == output.replaced)
            m_fs.Remove(output.asidePath);
        output.asidePath.Empty();
    }
}

bool COutputSet::PlaceAll(CString& failedPath, CString& reason)
{
    for (Output& output : m_outputs)
    {
        if (output.created && !Place(output, reason))
        {
            failedPath = output.finalPath;
            Undo(reason);
            return false;
        }
    }
    // The new names are made durable before the files they replaced go.
    for (const Output& output : m_outputs)
    {
        if (!output.asidePath.IsEmpty() && !m_fs.SyncFolderOf(output.finalPath))
        {
            failedPath = output.finalPath;
            reason = m_fs.GetErrorText();
            Undo(reason);
            return false;
        }
    }
    return true;
}

void COutputSet::Undo(CString& reason)
{
    for (auto output = m_outputs.rbegin(); output != m_outputs.rend(); ++output)
    {
        if (!output->placed)
            continue;
        output->placed = false;
        // Only what this job put there: another program may have taken the name since.
        FileStatus status;
        const bool known = m_fs.Stat(output->finalPath, status);
        const bool ours = known && status.kind == FileKind::Regular && status.id == output->id;
        if (output->asidePath.IsEmpty())
        {
            if (ours)
                m_fs.Remove(output->finalPath);
            continue;
        }
        // The file that had the name goes back to it, in place of ours only.
        CString away;
        const ReplaceResult result =
            ours ? m_fs.ReplaceOnly(output->asidePath, output->finalPath, output->id, away)
                 : ReplaceResult::Other;
        if (result == ReplaceResult::Replaced)
            m_fs.Remove(away);
        else if (away == output->asidePath)
            reason += Kept(output->finalPath, away); // swapped, but what came out was not ours
        else if (!(known && status.kind == FileKind::Missing &&
                   m_fs.Rename(output->asidePath, output->finalPath, false)))
        {
            reason += Kept(output->finalPath, output->asidePath);
            if (!away.IsEmpty())
                reason += Kept(output->finalPath, away);
        }
        output->asidePath.Empty();
    }
}

void COutputSet::RemoveTemporaries()
{
    // Files replaced by a commit that an exception cut short before they went.
    RemoveAsides();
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
        if (output.created)
            paths.push_back(output.finalPath);
    return paths;
}
