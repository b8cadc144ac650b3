/*
 * Carries out whole operations on images and pairs: splitting, rejoining, verifying, hashing and
 * describing. Those that work on sectors configure a CSplitJob, begin it, and let RunJob step it
 * to its end while the observer is told of progress and may stop it. The helpers write any failure
 * into the result, so a caller returns it as it stands. Options and checksum hooks have to be set
 * before the job begins; sizes and counts are taken from the job afterwards. Hashing a plain file
 * needs no job and goes through HashFile.
 */
#include "split/operations.h"

#include "jobs/file_hash.h"
#include "split/image_checksum.h"
#include "split/image_removal.h"
#include "split/pair_names.h"

namespace
{
constexpr const char* INTERRUPTED = "interrupted; no output was written";

/// A failed set-up as the result says it: the file and the system's reason.
bool Began(const CSplitJob& job, JobSetup setup, OperationResult& result)
{
    if (setup == JobSetup::Ok)
        return true;
    result.outcome = OperationOutcome::SetupFailed;
    result.file = job.GetSetupPath();
    result.reason = job.GetSetupError();
    return false;
}

/// Runs a begun job to its end, asking `observer` before each step; false, with the result
/// saying why (against `file`), unless it succeeded.
bool RunJob(CSplitJob& job, const CString& file, const RunSettings& run,
            IOperationObserver& observer, OperationResult& result)
{
    // A job that is already done when it gets here takes no step, and only its outcome is read.
    while (!job.IsDone())
    {
        // Asked between steps, so `sectorsPerStep` sets how much work passes before a stop is
        // noticed. A stop requested during the last step comes too late: the job is done and its
        // own outcome counts.
        if (!observer.KeepGoing())
        {
            // Abandon comes before GetOutcome, so that the result carries the outcome of the
            // abandoned job.
            job.Abandon();
            result.outcome = OperationOutcome::Interrupted;
            result.interrupted = true;
            result.job = job.GetOutcome();
            result.file = file;
            result.reason = INTERRUPTED;
            return false;
        }
        job.Step(run.sectorsPerStep);
        observer.Progress(file, job.GetFraction(), job.GetImageBytes());
    }
    result.job = job.GetOutcome();
    if (result.job == JobOutcome::Succeeded)
        return true;
    result.outcome = OperationOutcome::Failed;
    result.file = file;
    result.reason = job.GetOutcomeText();
    return false;
}

/// A mode file a rejoin can start from; the result says why not.
bool IsPair(const CString& modePath, OperationResult& result)
{
    if (IsModePath(modePath))
        return true;
    result.outcome = OperationOutcome::NotAPair;
    result.file = modePath;
    result.reason = "not a .mode file";
    return false;
}

/// What both rebuilds of a pair check first: `modePath` names a mode file, and when `check`,
/// the pair's checksum file is usable if it is there; `checksum` then expects what it says
/// (`checked`). Otherwise the result says why not.
bool CanRebuild(CFileSystem& fileSystem, const CString& modePath, bool check,
                const RunSettings& run, CImageChecksum& checksum, RebuildResult& result)
{
    if (!IsPair(modePath, result))
        return false;
    // Set before the checksum file is looked at, so the result names the image even when that file
    // turns out unusable.
    result.imagePath = ImagePathForMode(modePath);
    checksum.SetBackground(run.hashInBackground);
    if (!check)
        return true;
    CString reason;
    // A missing checksum file is no error: `checked` stays as it was and the rebuild goes on. Any
    // state other than Read and Absent stops it before a job is begun.
    switch (checksum.ExpectChecksumFile(fileSystem, result.imagePath, reason))
    {
    case ChecksumFileState::Read:
        result.checked = true;
        return true;
    case ChecksumFileState::Absent:
        return true;
    default:
        result.outcome = OperationOutcome::ChecksumUnusable;
        // Names the mode file the operation was asked for; what is wrong with the checksum file is
        // in the reason.
        result.file = modePath;
        result.reason = reason;
        return false;
    }
}
} // namespace

CompressResult CompressImage(CFileSystem& fileSystem, const CString& imagePath,
                             const CompressOptions& options, IOperationObserver& observer)
{
    CompressResult result;
    // Asked before the split, so a removal that must be refused costs no work and leaves no pair
    // behind.
    if (options.removeImage &&
        !CheckImageRemovable(fileSystem, imagePath, options.checksumFile, result.reason))
    {
        result.outcome = OperationOutcome::Refused;
        result.file = imagePath;
        return result;
    }
    CSplitJob job(fileSystem);
    // The lambda keeps its own copy of the option and gives the same answer for each sector.
    job.SetRemoveZeros([removeZeros = options.removeZeros] { return removeZeros; });
    job.SetReplace(options.replace);
    job.SetVerify(options.verify);
    job.ProtectFiles(options.protectedFiles);
    // The checksum comes from the split's own reading of the image: no second pass.
    CImageChecksum checksum;
    checksum.SetBackground(options.run.hashInBackground);
    if (options.checksumFile)
        checksum.WriteChecksumFile(job, imagePath);
    // Removing the image needs its SHA-1 further down, so the hashes are taken even when no
    // checksum file is wanted. With neither option the split runs without hashing.
    if (options.checksumFile || options.removeImage)
        checksum.Attach(job);
    if (!Began(job, job.BeginSplit(imagePath), result) ||
        !RunJob(job, imagePath, options.run, observer, result))
        return result;
    // The status of the image as the job had it, not a fresh look at the path; the removal below
    // is given it together with the SHA-1 of what was read.
    const FileStatus split = job.GetInputStatus();
    result.imageBytes = split.size;
    result.counts = job.GetCounts();
    if (!options.removeImage)
        return result;
    bool interrupted = false;
    result.removed =
        RemoveSplitImage(fileSystem, imagePath, split, checksum.GetDigests().sha1,
                         options.checksumFile, options.run, observer, result.reason, interrupted);
    // The split has succeeded by now and its size and counts stay in the result; only the removal
    // is reported as not done. `interrupted` tells a stopped removal from one that failed.
    if (!result.removed)
    {
        result.outcome = OperationOutcome::NotRemoved;
        result.file = imagePath;
        result.interrupted = interrupted;
    }
    return result;
}

DecompressResult DecompressPair(CFileSystem& fileSystem, const CString& modePath,
                                const DecompressOptions& options, IOperationObserver& observer)
{
    DecompressResult result;
    CImageChecksum checksum;
    if (!CanRebuild(fileSystem, modePath, options.checkChecksumFile, options.run, checksum, result))
        return result;
    CSplitJob job(fileSystem);
    job.SetReplace(options.replace);
    job.ProtectFiles(options.protectedFiles);
    // Without a checksum file to compare with, nothing would use the hashes, so the job runs
    // without them.
    if (result.checked)
        checksum.Attach(job);
    if (!Began(job, job.BeginRejoin(modePath), result) ||
        !RunJob(job, modePath, options.run, observer, result))
        return result;
    result.imageBytes = job.GetImageBytes();
    return result;
}

VerifyResult VerifyPair(CFileSystem& fileSystem, const CString& modePath,
                        const VerifyOptions& options, IOperationObserver& observer)
{
    VerifyResult result;
    // All the hashes are asked for, because here the digests are themselves part of the result.
    CImageChecksum checksum(HashSet::All);
    if (!CanRebuild(fileSystem, modePath, options.checkChecksumFile, options.run, checksum, result))
        return result;
    CSplitJob job(fileSystem);
    job.SetDryRun(true);
    // Attached whether or not a checksum file was found, unlike in DecompressPair: the digests are
    // wanted either way.
    checksum.Attach(job);
    if (!Began(job, job.BeginRejoin(modePath), result))
        return result;
    // The return value is not needed: the outcome is already in `result`, and the digests are
    // looked at after a failure too.
    RunJob(job, modePath, options.run, observer, result);
    // A rebuilt image that only fails the checksum file's check still has its checksums.
    result.hashed = checksum.IsComplete();
    if (result.hashed)
    {
        result.imageBytes = job.GetImageBytes();
        result.digests = checksum.GetDigests();
    }
    return result;
}

HashResult HashImage(CFileSystem& fileSystem, const CString& path, IOperationObserver& observer)
{
    HashResult result;
    CImageHashes hashes(HashSet::All);
    bool stopped = false;
    // When the hashes are not ready, HashFile is not called and `read` is false; the reason is
    // then filled in below.
    const bool read =
        hashes.IsReady() &&
        HashFile(fileSystem, path, hashes, result.reason,
                 [&](ULONGLONG done, ULONGLONG length)
                 {
                     // An empty file is reported as complete at once, which avoids dividing by
                     // zero.
                     observer.Progress(path, length ? double(done) / double(length) : 1.0, done);
                     // Noted outside the lambda, so that a read ended by the observer can be told
                     // from one that failed.
                     stopped = !observer.KeepGoing();
                     return !stopped;
                 });
    if (!read)
    {
        result.outcome = stopped ? OperationOutcome::Interrupted : OperationOutcome::Failed;
        result.interrupted = stopped;
        result.file = path;
        // A stop comes first, then hashes that could not be set up; in the remaining case the
        // reason is the one HashFile gave.
        if (stopped)
            result.reason = "interrupted";
        else if (!hashes.IsReady())
            result.reason = hashes.GetErrorText();
        return result;
    }
    result.bytes = hashes.GetSize();
    result.digests = hashes.Finish();
    return result;
}

DescribeResult DescribeFile(CFileSystem& fileSystem, const CString& path, const RunSettings& run,
                            IOperationObserver& observer)
{
    DescribeResult result;
    // The name alone decides: anything that is not a mode path is treated as an image.
    result.kind = IsModePath(path) ? DescribedKind::Pair : DescribedKind::Image;
    CSplitJob job(fileSystem);
    // A dry run, as in VerifyPair: the job is run for its size and counts.
    job.SetDryRun(true);
    const JobSetup setup =
        result.kind == DescribedKind::Pair ? job.BeginRejoin(path) : job.BeginSplit(path);
    if (!Began(job, setup, result) || !RunJob(job, path, run, observer, result))
        return result;
    result.imageBytes = job.GetImageBytes();
    result.counts = job.GetCounts();
    if (result.kind == DescribedKind::Pair)
    {
        result.imagePath = ImagePathForMode(path);
        // One record a sector, the partial last sector included.
        result.records = (result.imageBytes + SECTOR_SIZE - 1) / SECTOR_SIZE;
    }
    return result;
}

std::vector<FileId> FilesRead(CFileSystem& fileSystem, const std::vector<CString>& files,
                              bool pairs)
{
    std::vector<FileId> ids;
    for (const CString& path : files)
    {
        std::vector<CString> read = {path};
        // A rejoin reads the data file as well as the mode file that was named.
        if (pairs)
            read.push_back(DataPathForMode(path));
        for (const CString& name : read)
        {
            FileStatus status;
            // Names that cannot be looked up and anything but regular files are left out silently,
            // so the list can be shorter than the input. A file named twice appears twice.
            if (fileSystem.Stat(name, status) && status.kind == FileKind::Regular)
                ids.push_back(status.id);
        }
    }
    return ids;
}
