#pragma once

// The single-file form NAME.zorv, as bytes (format: docs/FORMAT.md): the header, the directory
// of members, the index of extents and their chunks, the fixed bounds every reader checks, and
// the rules for member names. The packer writes these structures and the reader parses them
// here, so the two agree by construction.

#include "platform/core/cstring.h"
#include "platform/core/types.h"
#include "split/pair_names.h" // Quoted

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/// "ZORVARC" and a byte that text-mode transfers mangle.
constexpr std::array<BYTE, 8> ARCHIVE_MAGIC = {'Z', 'O', 'R', 'V', 'A', 'R', 'C', 0x1A};
/// A reader refuses a newer major version; a newer minor version only adds what it may ignore.
constexpr WORD FORMAT_MAJOR = 1;
constexpr WORD FORMAT_MINOR = 0;
constexpr std::size_t ARCHIVE_HEADER_SIZE = 64;
constexpr std::size_t INDEX_ENTRY_SIZE = 72;
constexpr std::size_t CHUNK_ENTRY_SIZE = 24;
/// A directory entry without its name.
constexpr std::size_t MEMBER_ENTRY_FIXED_SIZE = 2 + 1 + 1 + 4 + 8 + 4 + 16 + 20 + 4 + 4;

// Fixed bounds: a reader checks every count and size against these and against the file's
// length before it allocates anything.
constexpr UINT MAX_MEMBERS = 256;                 ///< a cue sheet names at most 99 tracks
constexpr UINT MAX_NAME_LENGTH = 255;             ///< bytes of UTF-8, as most file systems allow
constexpr UINT MAX_CHUNK_SIZE = 4u << 20;         ///< uncompressed bytes of one chunk
constexpr UINT MAX_EXTENT_SECTORS = 1024;         ///< sectors a sector extent covers
constexpr ULONGLONG MAX_MEMBER_SIZE = 1ull << 40; ///< 1 TiB
constexpr UINT MAX_EXTENTS = 1u << 22;
constexpr std::size_t MAX_DIRECTORY_SIZE =
    MAX_MEMBERS * (MEMBER_ENTRY_FIXED_SIZE + MAX_NAME_LENGTH);

/// How a member is stored.
enum class MemberKind : BYTE
{
    Bytes = 0,   ///< as it is, in raw extents (a cue sheet, an image of another sector size)
    Sectors = 1, ///< 2352-byte sectors: engine extents and raw (audio) extents
};

/// What an extent's chunks hold.
enum class ExtentKind : BYTE
{
    Raw = 0,     ///< chunk A: the member's bytes; chunk B unused
    Sectors = 1, ///< chunk A: the mode records of the extent's sectors; chunk B: their payloads
};

/// How a chunk's bytes are compressed.
enum class Codec : BYTE
{
    Store = 0,
    Zstd = 1,
    Lzma = 2, ///< an .xz stream without integrity check (the chunk's CRC-32 is the check)
    Flac = 3, ///< 16-bit stereo samples, little-endian, 44.1 kHz: sectors of audio
};
constexpr std::size_t CODEC_COUNT = 4;
constexpr std::array<const char*, CODEC_COUNT> CODEC_NAMES = {"store", "zstd", "lzma", "flac"};
static_assert(CODEC_NAMES.size() == CODEC_COUNT);

struct ArchiveHeader
{
    WORD major = FORMAT_MAJOR;
    WORD minor = FORMAT_MINOR;
    UINT memberCount = 0;
    ULONGLONG directoryOffset = 0;
    UINT directorySize = 0;
    std::uint32_t directoryCrc = 0;
    ULONGLONG indexOffset = 0;
    UINT extentCount = 0;
    std::uint32_t indexCrc = 0;
    ULONGLONG fileLength = 0;
};

struct ChunkEntry
{
    ULONGLONG offset = 0; ///< in the archive
    UINT stored = 0;      ///< bytes in the archive
    UINT size = 0;        ///< bytes once decompressed
    std::uint32_t crc = 0;
    Codec codec = Codec::Store;
};

struct ExtentEntry
{
    UINT member = 0;
    ExtentKind kind = ExtentKind::Raw;
    ULONGLONG memberOffset = 0;
    UINT length = 0; ///< member bytes the extent rebuilds
    ChunkEntry a, b;
};

struct MemberDigests
{
    std::uint32_t crc32 = 0;
    std::array<BYTE, 16> md5{};
    std::array<BYTE, 20> sha1{};
    bool operator==(const MemberDigests&) const = default;
};

struct MemberEntry
{
    CString name;
    MemberKind kind = MemberKind::Bytes;
    DWORD firstFrame = 0; ///< sectors: the address of sector 0, from its first synced sector
    ULONGLONG size = 0;
    MemberDigests digests;
    UINT firstExtent = 0;
    UINT extentCount = 0;
};

void WriteHeader(const ArchiveHeader& header, BYTE* out);
void AppendMember(const MemberEntry& member, std::vector<BYTE>& out);
void AppendExtent(const ExtentEntry& extent, std::vector<BYTE>& out);

/// Reads the header's fields; false with `why` when the bytes are not an archive this version
/// reads (the magic, a newer major version, the header's checksum, its fixed relations).
bool ParseHeader(const BYTE* bytes, ArchiveHeader& header, CString& why);
/// Parses `count` directory entries; false with `why` at the first that breaks a rule
/// (`badName`: a name that CheckMemberName refuses, or two that clash).
bool ParseDirectory(const BYTE* bytes, std::size_t size, UINT count,
                    std::vector<MemberEntry>& members, CString& why, bool& badName);
ExtentEntry ParseExtent(const BYTE* bytes);

/// Why `name` cannot be a member's name when an archive is read (a separator, "..", a drive
/// letter, a device name of Windows, a control character, a character that changes the
/// direction of text, too long), or empty when it can.
CString CheckMemberName(const CString& name);
/// Why `name` cannot be packed: what CheckMemberName refuses, and what would not unpack on every
/// system (a character Windows refuses, invalid UTF-8). Archives written before these were
/// refused may hold such names, and still read.
CString CheckNewMemberName(const CString& name);
/// Names equal but for the case of ASCII letters.
bool SameNameIgnoringCase(const CString& a, const CString& b);

/// Member digests from the hashes' lower-case hex; false when a digest is not hex of its size.
bool DigestsFromHex(const CString& crc32, const CString& md5, const CString& sha1,
                    MemberDigests& digests);
/// The catalogue's hex of a CRC-32: 8 digits, most significant first.
CString HexCrc32(std::uint32_t crc);
