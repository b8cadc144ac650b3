#pragma once

// `zorv verify` and `zorv info` of an archive: every member read and checked, or the directory
// and the index described without decompressing anything.

#include "archive/archive_reader.h"
#include "archive/member_stream.h"

#include <array>
#include <vector>

/// Reads every member and checks it against its size and digests; writes nothing. `members`
/// gets the directory's entries, whose lines are printed only when the result succeeded. Damage
/// does not stop it: `damage` (when given) gets every damaged range of every member, and the
/// result is the first one's.
ArchiveResult Verify(CFileSystem& fileSystem, const CString& archive,
                     const ArchiveProgress& progress, std::vector<MemberEntry>& members,
                     std::vector<ArchiveDamage>* damage = nullptr);
/// The same check of the archive `reader` has open, through its file: what is checked is what
/// that handle goes on to read, whatever the path names by then.
ArchiveResult Verify(CArchiveReader& reader, const ArchiveProgress& progress);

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
    WriterVersion writer;         ///< which ZORV wrote it, when the archive says
    std::vector<CString> repairs; ///< what was damaged and read from its copy
    ULONGLONG archiveBytes = 0;
    ULONGLONG memberBytes = 0; ///< all members together: what an unpack writes
    std::vector<MemberDescription> members;
};
ArchiveResult Describe(CFileSystem& fileSystem, const CString& archive,
                       ArchiveDescription& description);

/// The catalogue's line for a member: SIZE  CRC32  MD5  SHA-1  NAME (no line feed).
CString CatalogueLine(const MemberEntry& member);
