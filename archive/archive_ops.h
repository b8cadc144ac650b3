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
};

/// NAME.zorv for `input` (see above).
CString ArchivePathFor(const CString& input);

/// Packs `input` into its archive. With `del`, a failure to remove the inputs is not a failure
/// of the pack: `report.inputsRemoved` and `report.keptReason` say what happened.
ArchiveResult Pack(CFileSystem& fileSystem, const CString& input, const PackOptions& options,
                   const ArchiveProgress& progress, PackReport& report);
/// Writes every member of `archive` beside it, each checked against its size and digests before
/// any takes its final name; all or none. `written` gets the final names.
ArchiveResult Unpack(CFileSystem& fileSystem, const CString& archive, const UnpackOptions& options,
                     const ArchiveProgress& progress, std::vector<CString>& written);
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
