#pragma once

// What the command line does with files, as operations over a CFileSystem (the disk, or memory
// in the tests): compress, decompress, verify, hash and describe. Each runs to its end in one
// call, shows its progress and asks whether to go on through an IOperationObserver, and returns
// what happened as values; none prints anything.
//
// Usage:
//   CConsoleObserver observer;                      // a progress bar, and the interrupt poll
//   CompressOptions options;
//   options.verify = true;
//   const CompressResult result = CompressImage(fs, "game.bin", options, observer);
//   if (!result.Succeeded()) report result.file, result.reason;   // the outcome says which way

#include "platform/core/file.h"
#include "platform/core/hash.h"
#include "split/job_outcome.h"
#include "split/split_job.h"

#include <vector>

/// How an operation shows its progress, and learns that it must stop.
class IOperationObserver
{
public:
    virtual ~IOperationObserver() = default;
    /// Work on `file` goes on: `fraction` (0 to 1) of it is done, `bytes` image bytes so far.
    virtual void Progress(const CString& file, double fraction, ULONGLONG bytes) = 0;
    /// Asked before each step: false stops the operation, which abandons what it had begun.
    virtual bool KeepGoing() = 0;
};

enum class OperationOutcome
{
    Succeeded,
    NotAPair,         ///< the name is not that of a mode file (decompress, verify)
    Refused,          ///< refused before anything was written
    SetupFailed,      ///< a file could not be opened or created, or an output name is taken
    ChecksumUnusable, ///< the pair's checksum file is there but cannot be used
    Failed,           ///< the job failed (`job` says how), or a file could not be read whole
    Interrupted,      ///< the observer said stop before the work was done; nothing was written
    NotRemoved,       ///< compress with removal: the pair is committed, but the image stays
};

struct OperationResult
{
    OperationOutcome outcome = OperationOutcome::Succeeded;
    JobOutcome job = JobOutcome::Idle; ///< the job's own outcome, where one ran
    CString file;                      ///< the file a failure concerns
    CString reason;                    ///< why it failed
    bool interrupted = false;          ///< the observer stopped it (Interrupted, or NotRemoved)
    bool Succeeded() const { return outcome == OperationOutcome::Succeeded; }
};

/// How an operation runs its jobs.
struct RunSettings
{
    int sectorsPerStep = SECTORS_PER_STEP;
    /// The image's hashes on a thread of their own (for jobs run flat out).
    bool hashInBackground = false;
};

struct CompressOptions
{
    bool removeZeros = false;
    bool verify = false; ///< rebuild the new pair and compare it with the image before the commit
    bool checksumFile = true; ///< write IMAGE.sha1, committed with the pair
    /// Remove the image once the committed pair has been read back and rebuilds it, and the
    /// image is still the very file, with the very bytes, the split read. Refused at the start
    /// for a symbolic link, and, without the checksum file, when an IMAGE.sha1 is there (it
    /// would stay beside the pair without vouching for it).
    bool removeImage = false;
    bool replace = false;               ///< outputs that exist may be replaced
    std::vector<FileId> protectedFiles; ///< files no output may be (FilesRead)
    RunSettings run;
};

struct CompressResult : OperationResult
{
    ULONGLONG imageBytes = 0; ///< the image's length
    SplitCounts counts;       ///< what the pair stores
    bool removed = false;     ///< the image was removed
};

/// Writes IMAGE.data and IMAGE.mode (and IMAGE.sha1), and removes the image if asked to.
CompressResult CompressImage(CFileSystem& fileSystem, const CString& imagePath,
                             const CompressOptions& options, IOperationObserver& observer);

struct DecompressOptions
{
    bool checkChecksumFile = true; ///< check the image against PAIR.sha1 when it is there
    bool replace = false;
    std::vector<FileId> protectedFiles;
    RunSettings run;
};

struct DecompressResult : OperationResult
{
    CString imagePath;        ///< the image the pair rebuilds
    ULONGLONG imageBytes = 0; ///< bytes written
    bool checked = false;     ///< the image matched the pair's checksum file
};

/// Rebuilds the image of the pair `modePath` names; an image that does not match the pair's
/// checksum file is not written.
DecompressResult DecompressPair(CFileSystem& fileSystem, const CString& modePath,
                                const DecompressOptions& options, IOperationObserver& observer);

struct VerifyOptions
{
    bool checkChecksumFile = true;
    RunSettings run;
};

struct VerifyResult : OperationResult
{
    CString imagePath;
    ULONGLONG imageBytes = 0;
    bool checked = false; ///< the image matched the pair's checksum file
    /// The whole image was rebuilt and hashed: `digests` hold, even when only the checksum
    /// file's check failed.
    bool hashed = false;
    ImageDigests digests;
};

/// Rebuilds the image of a pair in memory, writes nothing, and gives its checksums.
VerifyResult VerifyPair(CFileSystem& fileSystem, const CString& modePath,
                        const VerifyOptions& options, IOperationObserver& observer);

struct HashResult : OperationResult
{
    ULONGLONG bytes = 0;
    ImageDigests digests;
};

/// CRC-32, MD5 and SHA-1 of the file `path`.
HashResult HashImage(CFileSystem& fileSystem, const CString& path, IOperationObserver& observer);

enum class DescribedKind
{
    Image, ///< what compress would store
    Pair,  ///< a pair, given by its mode file: its records and the image it rebuilds
};

struct DescribeResult : OperationResult
{
    DescribedKind kind = DescribedKind::Image;
    /// The image's length, or the length of the image the pair rebuilds.
    ULONGLONG imageBytes = 0;
    /// Image: what compress (keeping trailing zeros) would store. Pair: the lengths of its
    /// files (dataBytes, modeBytes).
    SplitCounts counts;
    CString imagePath;     ///< pair: the image it rebuilds
    ULONGLONG records = 0; ///< pair: the mode file's records, the partial last sector's included
};

/// Describes an image, or a pair when `path` names a mode file; nothing is written.
DescribeResult DescribeFile(CFileSystem& fileSystem, const CString& path, const RunSettings& run,
                            IOperationObserver& observer);

/// Every file a batch reads, by identity: each file named, and with `pairs` each data file a
/// named mode file implies. No job of the batch may write over any of them.
std::vector<FileId> FilesRead(CFileSystem& fileSystem, const std::vector<CString>& files,
                              bool pairs);
