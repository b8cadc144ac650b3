/*
 * Decides before a compression whether its image may be removed, and afterwards removes it once
 * the pair has proved that it holds the image. RemoveSplitImage first rebuilds the image in a dry
 * run that expects the split's SHA-1, then reads the checksum file again, and only if both agree
 * hands the image to RemoveReadFile. Failures come back as false with a reason, and `interrupted`
 * tells a stop by the observer from a real failure.
 */
#include "split/image_removal.h"

#include "jobs/file_hash.h"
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
    // The comparison happens inside the job: a rebuild with another SHA-1 fails the check before
    // the commit, so the outcome is not Succeeded.
    checksum.Expect(sha1, "the image as it was compressed");
    checksum.Attach(job);
    if (job.BeginRejoin(modePath) != JobSetup::Ok)
    {
        reason = job.GetSetupPath() + ": " + job.GetSetupError();
        return false;
    }
    while (!job.IsDone())
    {
        // Asked before each step, so a stop takes effect after at most one step of
        // run.sectorsPerStep sectors.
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
    // Filled on success too, so `reason` means something only when the result is false.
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
    // CheckImageRemovable found no such file before the split, so any state but Absent, even an
    // unreadable file, means that one has turned up since.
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
    // Unreadable and Malformed keep the reason that ReadChecksumFile gave; a different digest or
    // an absent file has none yet.
    if (state == ChecksumFileState::Read || state == ChecksumFileState::Absent)
        reason = CString("the checksum file ") + Quoted(path) + " does not hold the image's SHA-1";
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
    // Nothing is read when a checksum file will be written. Otherwise even a malformed or
    // unreadable one refuses the removal, and the text below replaces the reader's reason.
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
    // Cleared first because ReadBack only ever sets it to true.
    interrupted = false;
    if (!ReadBack(fileSystem, imagePath, sha1, run, observer, reason, interrupted) ||
        !ChecksumFileAgrees(fileSystem, imagePath, sha1, checksumFile, reason))
        return false;
    return RemoveReadFile(
        fileSystem, imagePath, split, sha1, ModePathForImage(imagePath),
        [&](ULONGLONG done, ULONGLONG length)
        {
            // An empty image has length 0 and counts as done, which avoids dividing by zero; 3 of
            // 4 bytes give 0.75.
            observer.Progress(imagePath, length ? double(done) / double(length) : 1.0, done);
            return observer.KeepGoing();
        },
        reason, interrupted);
}
