#include "jobs/file_removal.h"

#include "jobs/file_hash.h"

#include <memory>

namespace
{
/// The file open in `file` is the one a job opened as `split` (its change time aside, which
/// the rename moved), and reads with SHA-1 `sha1`.
bool SameFileSameBytes(CFile& file, const FileStatus& split, const CString& sha1,
                       const FileProgress& keepGoing, CString& reason, bool& interrupted)
{
    FileStatus status;
    if (!file.GetStatus(status))
    {
        reason = file.GetErrorText();
        return false;
    }
    if (status.kind != FileKind::Regular || status.id != split.id || status.size != split.size)
    {
        reason = "it changed after it was compressed";
        return false;
    }
    // Identity, length and change time can all stay while the bytes change (a write through a
    // shared mapping, a change time too coarse, a freed inode number given to a new file).
    CImageHashes hashes(HashSet::Sha1Only);
    CString why;
    if (!hashes.IsReady())
    {
        reason = CString("its checksum could not be computed: ") + hashes.GetErrorText();
        return false;
    }
    const bool read = HashOpenFile(file, hashes, why,
                                   [&](ULONGLONG done, ULONGLONG length)
                                   {
                                       interrupted = keepGoing && !keepGoing(done, length);
                                       return !interrupted;
                                   });
    if (!read)
    {
        reason = interrupted ? CString("interrupted while it was read again")
                             : CString("it could not be read again: ") + why;
        return false;
    }
    const CString now = hashes.Finish().sha1;
    if (now == sha1)
        return true;
    reason = CString("its bytes changed after it was compressed (its SHA-1 is now ") + now +
             ", not " + sha1 + ")";
    return false;
}
} // namespace

bool RemoveReadFile(CFileSystem& fileSystem, const CString& path, const FileStatus& opened,
                    const CString& sha1, const CString& keptPath, const FileProgress& keepGoing,
                    CString& reason, bool& interrupted)
{
    interrupted = false;
    FileStatus status;
    if (!fileSystem.Stat(path, status))
    {
        reason = fileSystem.GetErrorText();
        return false;
    }
    if (status.link)
    {
        reason = "it is a symbolic link now";
        return false;
    }
    if (status.kind != FileKind::Regular || status.id != opened.id || status.size != opened.size ||
        status.changed != opened.changed)
    {
        reason = "it changed after it was compressed";
        return false;
    }
    // What holds the bytes now is named first: a crash must never leave the file gone and its
    // replacement unnamed.
    if (!fileSystem.SyncFolderOf(keptPath))
    {
        reason = fileSystem.GetErrorText();
        return false;
    }
    // A name beside the file that no file has: the file moves there, without replacing.
    const std::unique_ptr<CFile> file = fileSystem.NewFile();
    CString aside;
    if (!fileSystem.CreateTemporary(*file, path, 0600, aside))
    {
        reason = CString("it could not be moved aside: ") + fileSystem.GetErrorText();
        return false;
    }
    file->Close();
    if (!fileSystem.Remove(aside) || !fileSystem.Rename(path, aside, false))
    {
        reason = CString("it could not be moved aside to ") + Quoted(aside) + ": " +
                 fileSystem.GetErrorText();
        return false;
    }
    // From here on the name `aside` is the file's own: what is checked there is what goes.
    FileStatus moved;
    bool sure = fileSystem.Stat(aside, moved) && !moved.link;
    if (!sure)
        reason = moved.link ? CString("it is a symbolic link now") : fileSystem.GetErrorText();
    else if (!file->Open(aside, CFile::modeRead))
    {
        sure = false;
        reason = file->GetErrorText();
    }
    else
    {
        sure = SameFileSameBytes(*file, opened, sha1, keepGoing, reason, interrupted);
        // Closed before the removal: a system that keeps open files from being removed allows it.
        file->Close();
    }
    if (sure && fileSystem.Remove(aside))
        return true;
    if (sure)
        reason = fileSystem.GetErrorText();
    // Any doubt: the file takes its name back, never replacing a file that took the name.
    if (!fileSystem.Rename(aside, path, false))
        reason += CString("; it was left as ") + Quoted(aside) + ", since it could not be given " +
                  "its name back: " + fileSystem.GetErrorText();
    return false;
}
