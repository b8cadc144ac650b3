#pragma once

// The pair's checksum file: IMAGE.sha1 beside IMAGE.data and IMAGE.mode holds the image's SHA-1
// in the sha1sum format (README.md, "File formats"), so `sha1sum -c IMAGE.sha1` in that folder
// checks a rebuilt image too. A split writes it, committed with the pair; a rejoin checks the
// image it rebuilds against it before the image takes its final name.
//
// Usage, for a rejoin that checks (a split that writes the file calls WriteChecksumFile instead
// of ExpectChecksumFile, before BeginSplit):
//   CSplitJob job;
//   CImageChecksum checksum;                          // HashSet::All for CRC-32 and MD5 too
//   switch (checksum.ExpectChecksumFile(fs, ImagePathForMode(modePath), reason))
//       ...                                           // Unreadable or Malformed: tell the user
//   checksum.Attach(job);
//   job.BeginRejoin(modePath); ... Step() until IsDone() ...
//   // JobOutcome::CheckFailed: the image differs and did not take its name; GetOutcomeText()
//   // says so. On success checksum.GetDigests() holds the image's digests.

#include "platform/core/file.h"
#include "platform/core/hash.h"

#include <functional>
#include <memory>
#include <string_view>

class CHashThread;
class CSplitJob;

/// IMAGE.sha1: the checksum file of the image `imagePath` and of its pair.
CString ChecksumPathForImage(const CString& imagePath);

/// The checksum file's text for the image `imagePath`: "<sha1>  <base name>\n". A name with a
/// backslash, CR or LF is written escaped, behind a leading backslash, as sha1sum writes it.
CString FormatChecksumFile(const CString& sha1, const CString& imagePath);

/// The SHA-1 (lower-case) a checksum file's text gives for `imagePath`: its line for the
/// image's base name, or its one line whatever the name (the files may have been renamed
/// together). False, with a reason, for text in any other form.
bool ParseChecksumFile(std::string_view text, const CString& imagePath, CString& sha1,
                       CString& reason);

enum class ChecksumFileState
{
    Absent,     ///< no file at IMAGE.sha1
    Read,       ///< read and parsed
    Unreadable, ///< there, but it cannot be opened or read (a folder, no permission, I/O error,
                ///< a symbolic link that leads nowhere)
    Malformed,  ///< read, but not a checksum file with a line for the image
};

/// Reads and parses IMAGE.sha1 through `fileSystem`; `reason` names the file and says what is
/// wrong unless the state is Read or Absent.
ChecksumFileState ReadChecksumFile(CFileSystem& fileSystem, const CString& imagePath, CString& sha1,
                                   CString& reason);

/// Hashes an image as a job reads or writes it, and writes or checks its SHA-1.
class CImageChecksum
{
public:
    explicit CImageChecksum(HashSet set = HashSet::Sha1Only);
    ~CImageChecksum();
    CImageChecksum(const CImageChecksum&) = delete;
    CImageChecksum& operator=(const CImageChecksum&) = delete;
    /// Hash on a second thread while the job goes on (set before Attach). For a job run flat
    /// out, as the command line runs it; the window's short steps gain nothing from it.
    void SetBackground(bool background) { m_bBackground = background; }

    /// The image must have SHA-1 `sha1` (as `source` says, which a mismatch names).
    void Expect(const CString& sha1, const CString& source);
    /// Expects what IMAGE.sha1 says, when it is there and Read. Otherwise nothing is expected;
    /// for Unreadable and Malformed `reason` says why, and the caller decides whether to go on.
    ChecksumFileState ExpectChecksumFile(CFileSystem& fileSystem, const CString& imagePath,
                                         CString& reason);
    /// Every image byte `job` reads (split) or writes (rejoin) goes through the hashes; before
    /// its commit they end, and an expected SHA-1 that differs fails the job
    /// (JobOutcome::CheckFailed). Starts the hashes afresh; call before the job's first Step.
    /// Takes the job's observer and check: this object must outlive the job's last Step.
    void Attach(CSplitJob& job);
    /// Split: IMAGE.sha1 with the image's SHA-1 becomes one of the job's outputs, committed
    /// with the pair. Call before BeginSplit, with Attach.
    void WriteChecksumFile(CSplitJob& job, const CString& imagePath);

    /// True once the job the hashes watch reached its commit.
    bool IsComplete() const { return m_hashes.IsFinished(); }
    /// The image's digests; empty until IsComplete().
    const ImageDigests& GetDigests() const { return m_digests; }

private:
    bool Check(CString& reason);

    CImageHashes m_hashes;
    bool m_bBackground = false;
    std::unique_ptr<CHashThread> m_thread; ///< while a job is attached, with SetBackground
    ImageDigests m_digests;
    CString m_strExpected;
    CString m_strSource;
};
