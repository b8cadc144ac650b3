#pragma once

// The operations behind `zorv pack`, `unpack` (and `decompress` of a .zorv), `verify` and
// `info` on the single-file form (format: docs/FORMAT.md). Each runs to its end over a
// CFileSystem and reports through an outcome and a message that names the file or member and the
// sector or byte range; none prints anything.
//
// Usage (the command line, for each FILE named):
//   PackOptions options; options.best = ...; options.protect = ids of every file named;
//   PackReport report;
//   ArchiveResult r = Pack(fs, "game.cue", options, progress, report); // game.zorv
//   r = Unpack(fs, "game.zorv", UnpackOptions{force, protect}, progress, written);
//   (the window unpacks and packs in steps, through CUnpacker and CPackJob below)
//   r = Verify(fs, "game.zorv", progress, members);       // CatalogueLine(member) per member
//   r = Describe(fs, "game.zorv", description);           // no decompression
// `progress(done, total)` is called between extents with bytes of members; returning false
// abandons the operation (ArchiveOutcome::Abandoned), which leaves no temporary file.
//
// What is packed: `NAME.cue` stores the cue sheet and every file its FILE lines name (plain
// names in the cue's folder); `NAME.mode` stores the image the pair rebuilds, read through the
// pair without rebuilding it on disk; anything else is one image. Images of 2352-byte sectors go
// through the pair's encoder; other files are stored as bytes. The archive is NAME.zorv beside
// the input, NAME being the input's name (the image's, for a pair) without its last extension.
// Outputs are written under temporary names and committed without replacing unless asked.

#include "archive/archive_packer.h"
#include "archive/archive_reader.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct PackOptions
{
    bool best = false;   ///< slower, smaller: stronger levels and LZMA where it wins
    bool force = false;  ///< an existing archive may be replaced
    bool verify = false; ///< read the new archive back before the commit
    bool del = false;    ///< remove the inputs once the committed archive reads back as packed
    std::vector<FileId> protect; ///< files no output may be (every file the command names)
    /// Extents and levels; levels follow `best` unless `tuned` is set.
    PackTuning tuning;
    bool tuned = false;
    /// Set: an existing archive may be replaced only if it is one of these files (the one the
    /// user was asked about), whatever `force` says.
    std::optional<std::vector<FileId>> replaceOnly;
};

struct PackReport
{
    CString archivePath;
    std::vector<MemberEntry> members;
    std::vector<CString> inputs; ///< every file read
    ULONGLONG inputBytes = 0;
    ULONGLONG archiveBytes = 0;
    bool inputsRemoved = false;
    CString keptReason; ///< with `del`: why the inputs were kept
};

struct UnpackOptions
{
    bool force = false;
    std::vector<FileId> protect;
    /// Set: existing members may be replaced only if they are these files (the ones the user was
    /// asked about), whatever `force` says.
    std::optional<std::vector<FileId>> replaceOnly;
    /// Threads decoding extents ahead; 0 decodes them on the caller's thread.
    int workers = 2;
};

/// NAME.zorv for `input` (see above).
CString ArchivePathFor(const CString& input);
/// Whether Pack reads `input` as a cue sheet: its name ends in ".cue", in any case.
bool IsCueSheetPath(const CString& input);

/// Packs `input` into its archive. With `del`, a failure to remove the inputs is not a failure
/// of the pack: `report.inputsRemoved` and `report.keptReason` say what happened.
ArchiveResult Pack(CFileSystem& fileSystem, const CString& input, const PackOptions& options,
                   const ArchiveProgress& progress, PackReport& report);
/// Writes every member of `archive` beside it, each checked against its size and digests before
/// any takes its final name; all or none. `written` gets the final names.
ArchiveResult Unpack(CFileSystem& fileSystem, const CString& archive, const UnpackOptions& options,
                     const ArchiveProgress& progress, std::vector<CString>& written);
/// Unpacking in steps, for a caller that cannot wait for all of it (the window's timer); Unpack
/// runs one to its end.
///   CUnpacker unpack(fs);
///   ArchiveResult r = unpack.Begin("game.zorv", options); // reads the directory, checks names
///   while (r.Succeeded() && !unpack.IsDone())
///       r = unpack.Step(17 * 2352);                       // member bytes decoded and written
///   if (r.Succeeded())
///       r = unpack.Commit(written);                       // every member takes its name
///   // a failed step has abandoned it already; Abandon() (or destroying it) stops it anywhere:
///   // no member takes its name and no temporary file stays.
/// Extents are decoded ahead on two workers; every member is checked against its size and
/// digests before the commit.
class CUnpacker
{
public:
    /// `fileSystem` must outlive the unpacker.
    explicit CUnpacker(CFileSystem& fileSystem = CFileSystem::Disk());
    ~CUnpacker();
    CUnpacker(const CUnpacker&) = delete;
    CUnpacker& operator=(const CUnpacker&) = delete;

    ArchiveResult Begin(const CString& archive, const UnpackOptions& options);
    /// The members' final names, once Begin has read the directory (also when it failed
    /// because some of them exist).
    const std::vector<CString>& GetOutputPaths() const { return m_outputPaths; }
    /// Decodes, checks and writes up to `budget` more member bytes.
    ArchiveResult Step(ULONGLONG budget);
    /// Decodes, checks and writes the rest of the next extent.
    ArchiveResult StepExtent();
    /// Every member is written and checked: ready to commit.
    bool IsDone() const;
    /// Member bytes written so far, and of all members.
    ULONGLONG GetDone() const;
    ULONGLONG GetTotal() const;
    /// Gives every member its final name, or none; `written` gets the names.
    ArchiveResult Commit(std::vector<CString>& written);
    void Abandon();

private:
    struct Run;
    ArchiveResult Stepped(ULONGLONG budget, bool extentEnd);

    CFileSystem& m_fs;
    std::vector<CString> m_outputPaths;
    std::unique_ptr<Run> m_run;
};

/// Packing in steps, for a caller that cannot wait for all of it (the window's timer). Pack runs
/// on a thread of its own, but only while the caller is inside Begin or Step, which return at
/// its next report of progress (a block of member bytes read) or at its end; the two never run
/// at once, and Abandon (or destroying the job) stops it where it stands: no archive, no
/// temporary file.
///   CPackJob pack(fs);
///   pack.Begin("game.cue", options); // to the first report: failures of set-up end it here
///   while (!pack.IsDone())
///       pack.Step();
///   pack.GetResult(), pack.GetReport();
class CPackJob
{
public:
    /// `fileSystem` must outlive the job.
    explicit CPackJob(CFileSystem& fileSystem = CFileSystem::Disk());
    ~CPackJob();
    CPackJob(const CPackJob&) = delete;
    CPackJob& operator=(const CPackJob&) = delete;

    void Begin(const CString& input, const PackOptions& options);
    void Step();
    bool IsDone() const;
    /// Member bytes read so far, and of all members.
    ULONGLONG GetDone() const;
    ULONGLONG GetTotal() const;
    /// Once done: what Pack returned, and its report.
    const ArchiveResult& GetResult() const { return m_result; }
    const PackReport& GetReport() const { return m_report; }
    void Abandon();

private:
    /// Lets the pack thread run until it reports progress or ends.
    void HandOver(std::unique_lock<std::mutex>& lock);

    CFileSystem& m_fs;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_packsTurn = false;
    bool m_abandon = false;
    bool m_finished = true;
    ULONGLONG m_done = 0;
    ULONGLONG m_total = 0;
    ArchiveResult m_result;
    PackReport m_report;
    std::thread m_thread;
};

/// Reads every member and checks it against its size and digests; writes nothing. `members`
/// gets the directory's entries, whose lines are printed only when the result succeeded.
ArchiveResult Verify(CFileSystem& fileSystem, const CString& archive,
                     const ArchiveProgress& progress, std::vector<MemberEntry>& members);

/// What `info` shows of one member, from the directory and the index alone.
struct MemberDescription
{
    MemberEntry entry;
    ULONGLONG storedBytes = 0; ///< its chunks' bytes in the archive
    UINT extents = 0;
    std::array<ULONGLONG, CODEC_COUNT> bytesByCodec{}; ///< uncompressed bytes per codec
    std::array<ULONGLONG, CODEC_COUNT> storedByCodec{};
};
struct ArchiveDescription
{
    WORD major = 0;
    WORD minor = 0;
    ULONGLONG archiveBytes = 0;
    std::vector<MemberDescription> members;
};
ArchiveResult Describe(CFileSystem& fileSystem, const CString& archive,
                       ArchiveDescription& description);

/// The catalogue's line for a member: SIZE  CRC32  MD5  SHA-1  NAME (no line feed).
CString CatalogueLine(const MemberEntry& member);
