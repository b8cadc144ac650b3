#include "split/image_removal.h"

#include "split/image_checksum.h"
#include "split/pair_names.h"

#include <memory>

namespace
{
/// Reads the committed pair back in a rebuild that writes nothing; true when it rebuilds the
/// image with SHA-1 `sha1`.
bool ReadBack(CFileSystem& fileSystem, const CString& imagePath, const CString& sha1,
              const RunSettings& run, IOperationObserver& observer, CString& reason,
              bool& interrupted)
{
    const CString modePath = ModePathForImage(imagePath);
    CSplitJob job(fileSystem);
    job.SetDryRun(true);
    CImageChecksum checksum;
    checksum.SetBackground(run.hashInBackground);
    checksum.Expect(sha1, "the image as it was compressed");
    checksum.Attach(job);
    if (job.BeginRejoin(modePath) != JobSetup::Ok)
    {
        reason = job.GetSetupPath() + ": " + job.GetSetupError();
        return false;
    }
    while (!job.IsDone())
    {
        if (!observer.KeepGoing())
        {
            job.Abandon();
            interrupted = true;
            reason = "interrupted while the pair was read back";
            return false;
        }
        job.Step(run.sectorsPerStep);
        observer.Progress(modePath, job.GetFraction(), job.GetImageBytes());
    }
    reason = job.GetOutcomeText();
    return job.GetOutcome() == JobOutcome::Succeeded;
}

/// The checksum file beside the pair says what the pair rebuilds: `sha1` when one was written,
/// nothing (no file) otherwise.
bool ChecksumFileAgrees(CFileSystem& fileSystem, const CString& imagePath, const CString& sha1,
                        bool checksumFile, CString& reason)
{
    const CString path = ChecksumPathForImage(imagePath);
    CString written;
    const ChecksumFileState state = ReadChecksumFile(fileSystem, imagePath, written, reason);
    if (!checksumFile)
    {
        if (state == ChecksumFileState::Absent)
            return true;
        reason =
            CString("a checksum file ") + Quoted(path) + " appeared while the image was compressed";
        return false;
    }
    if (state == ChecksumFileState::Read && written == sha1)
        return true;
    if (state == ChecksumFileState::Read || state == ChecksumFileState::Absent)
        reason = CString("the checksum file ") + Quoted(path) + " does not hold the image's SHA-1";
    return false;
}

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

bool CheckImageRemovable(CFileSystem& fileSystem, const CString& imagePath, bool checksumFile,
                         CString& reason)
{
    FileStatus status;
    if (!fileSystem.Stat(imagePath, status))
    {
        reason = fileSystem.GetErrorText();
        return false;
    }
    if (status.link)
    {
        reason = "it is a symbolic link, and removing it would leave the image it leads to; name "
                 "the image itself to have it removed";
        return false;
    }
    CString sha1;
    if (!checksumFile &&
        ReadChecksumFile(fileSystem, imagePath, sha1, reason) != ChecksumFileState::Absent)
    {
        reason = CString("the checksum file ") + Quoted(ChecksumPathForImage(imagePath)) +
                 " is there and would be left beside the new pair without vouching for it; "
                 "remove it first, or have the checksum file written";
        return false;
    }
    return true;
}

bool RemoveSplitImage(CFileSystem& fileSystem, const CString& imagePath, const FileStatus& split,
                      const CString& sha1, bool checksumFile, const RunSettings& run,
                      IOperationObserver& observer, CString& reason, bool& interrupted)
{
    interrupted = false;
    if (!ReadBack(fileSystem, imagePath, sha1, run, observer, reason, interrupted) ||
        !ChecksumFileAgrees(fileSystem, imagePath, sha1, checksumFile, reason))
        return false;
    return RemoveReadFile(
        fileSystem, imagePath, split, sha1, ModePathForImage(imagePath),
        [&](ULONGLONG done, ULONGLONG length)
        {
            observer.Progress(imagePath, length ? double(done) / double(length) : 1.0, done);
            return observer.KeepGoing();
        },
        reason, interrupted);
}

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
