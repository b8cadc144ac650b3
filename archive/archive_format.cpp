/*
 * Turns an archive's header, directory and index entries into bytes and back, and decides which
 * member names are acceptable. Numbers are stored low byte first at fixed offsets, so the layout
 * depends on neither struct padding nor the machine's byte order, and each writer must agree with
 * its parser offset by offset. A reader starts with ParseHeader, whose counts and sizes say what
 * to hand to ParseDirectory and ParseExtent. The checksums of the directory and the index are only
 * carried in the header here; comparing them with the bytes is left to the caller. Refusals are
 * phrases that fit into a caller's sentence.
 */
#include "archive/archive_format.h"

#include "platform/core/hash.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
// The casts keep the low eight bits of each shift, so 0x1234 is stored as 34 12, and anything
// above 16 bits is dropped.
void Put16(BYTE* out, UINT v)
{
    out[0] = static_cast<BYTE>(v);
    out[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<BYTE>(v >> (8 * i));
}
void Put64(BYTE* out, ULONGLONG v)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<BYTE>(v >> (8 * i));
}
UINT Get16(const BYTE* in)
{
    return in[0] | (in[1] << 8);
}
std::uint32_t Get32(const BYTE* in)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
           (std::uint32_t{in[3]} << 24);
}
ULONGLONG Get64(const BYTE* in)
{
    // The high half is widened first, since shifting a 32-bit value by 32 is undefined.
    return Get32(in) | (ULONGLONG{Get32(in + 4)} << 32);
}

// Header layout.
constexpr std::size_t H_MAJOR = 8, H_MINOR = 10, H_MEMBERS = 12, H_DIR_OFFSET = 16, H_DIR_SIZE = 24,
                      H_DIR_CRC = 28, H_INDEX_OFFSET = 32, H_EXTENTS = 40, H_INDEX_CRC = 44,
                      H_FILE_LENGTH = 48, H_CRC = 60;

void PutChunk(const ChunkEntry& chunk, BYTE* out)
{
    // Clears the bytes after the codec, which no field fills, so that equal entries give equal
    // bytes.
    std::memset(out, 0, CHUNK_ENTRY_SIZE);
    Put64(out, chunk.offset);
    Put32(out + 8, chunk.stored);
    Put32(out + 12, chunk.size);
    Put32(out + 16, chunk.crc);
    out[20] = static_cast<BYTE>(chunk.codec);
}

ChunkEntry GetChunk(const BYTE* in)
{
    ChunkEntry chunk;
    chunk.offset = Get64(in);
    chunk.stored = Get32(in + 8);
    chunk.size = Get32(in + 12);
    chunk.crc = Get32(in + 16);
    chunk.codec = static_cast<Codec>(in[20]);
    return chunk;
}

std::uint32_t Crc(const BYTE* bytes, std::size_t count)
{
    std::uint32_t crc = 0;
    Crc32(bytes, count, crc);
    return crc;
}

char FoldCase(char c)
{
    // Folds ASCII letters only, whatever the locale; the bytes of longer UTF-8 characters pass
    // unchanged.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// Windows opens these as devices whatever extension follows ("CON", "nul.txt"); COM and LPT
/// take a digit, or a superscript one, two or three (U+00B9, U+00B2, U+00B3).
bool IsDeviceName(const std::string& name)
{
    // Only the part before the first dot counts, without trailing spaces: "nul.tar.gz" and "NUL
    // .txt" both come down to "NUL". A name without a dot is taken whole.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(), FoldCase);
    static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : DEVICES)
        if (stem == device)
            return true;
    // A stem shorter than three characters cannot match here, which keeps the substr below in
    // range. "COM1" is refused; "COM" and "COM10" pass.
    if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)
        return false;
    const std::string number = stem.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

/// The code points of `s`, or false when it is not well-formed UTF-8 (RFC 3629: no overlong
/// form, no surrogate, nothing past U+10FFFF).
bool DecodeUtf8(const std::string& s, std::vector<char32_t>& points)
{
    for (std::size_t i = 0; i < s.size();)
    {
        const auto lead = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence's length. Zero marks a byte that cannot start one: 0x80
        // to 0xBF only continue a sequence, 0xC0 and 0xC1 could start only overlong forms, and
        // 0xF5 upwards would pass U+10FFFF.
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || s.size() - i < length)
            return false;
        // The mask drops the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2 80
        // AE starts as 0x2, grows to 0x80 and ends as 0x202E.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Indexed by length, the smallest point that needs that many bytes; anything below it is
        // an overlong form. E0 80 80 decodes to 0, below 0x800, and is refused.
        constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < SMALLEST[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        points.push_back(point);
        i += length;
    }
    return true;
}

/// The embeddings, overrides and isolates that reorder the text around them: a name holding
/// U+202E can show "evil<U+202E>nib.exe" as "evilexe.bin".
bool ChangesDirection(char32_t point)
{
    return (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

int HexDigit(char c)
{
    // Lowercase digits only: "A" to "F" give -1, so a digest in capitals is refused.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool FromHex(const CString& hex, BYTE* out, std::size_t count)
{
    // The exact length keeps the indexing below in range. A bad digit further on returns false
    // with the earlier bytes of `out` already written.
    if (static_cast<std::size_t>(hex.GetLength()) != 2 * count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
    {
        const int high = HexDigit(hex.str()[2 * i]);
        const int low = HexDigit(hex.str()[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<BYTE>(high << 4 | low);
    }
    return true;
}
} // namespace

void WriteHeader(const ArchiveHeader& header, BYTE* out)
{
    // Bytes that no field fills, such as 56 to 59, become zero; the checksum covers them as well.
    std::memset(out, 0, ARCHIVE_HEADER_SIZE);
    std::memcpy(out, ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size());
    Put16(out + H_MAJOR, header.major);
    Put16(out + H_MINOR, header.minor);
    Put32(out + H_MEMBERS, header.memberCount);
    Put64(out + H_DIR_OFFSET, header.directoryOffset);
    Put32(out + H_DIR_SIZE, header.directorySize);
    Put32(out + H_DIR_CRC, header.directoryCrc);
    Put64(out + H_INDEX_OFFSET, header.indexOffset);
    Put32(out + H_EXTENTS, header.extentCount);
    Put32(out + H_INDEX_CRC, header.indexCrc);
    Put64(out + H_FILE_LENGTH, header.fileLength);
    // Must come last: it covers the 60 bytes before it, so a field changed afterwards would make
    // ParseHeader report damage.
    Put32(out + H_CRC, Crc(out, H_CRC));
}

// Writes an entry as a 2-byte name length, the name, then 62 bytes of fixed fields: an 8-byte name
// makes 72 bytes. The name is not checked here, and its length must fit in 16 bits.
void AppendMember(const MemberEntry& member, std::vector<BYTE>& out)
{
    const std::size_t at = out.size();
    const std::size_t nameLength = member.name.str().size();
    out.resize(at + MEMBER_ENTRY_FIXED_SIZE + nameLength);
    // Taken after the resize, which may move the buffer.
    BYTE* p = out.data() + at;
    Put16(p, static_cast<UINT>(nameLength));
    std::memcpy(p + 2, member.name.c_str(), nameLength);
    p += 2 + nameLength;
    p[0] = static_cast<BYTE>(member.kind);
    // Must stay zero: ParseDirectory takes any other value for damage.
    p[1] = 0;
    Put32(p + 2, member.firstFrame);
    Put64(p + 6, member.size);
    Put32(p + 14, member.digests.crc32);
    std::memcpy(p + 18, member.digests.md5.data(), 16);
    std::memcpy(p + 34, member.digests.sha1.data(), 20);
    Put32(p + 54, member.firstExtent);
    Put32(p + 58, member.extentCount);
}

void AppendExtent(const ExtentEntry& extent, std::vector<BYTE>& out)
{
    const std::size_t at = out.size();
    // The zero fill covers the gaps that no field writes, bytes 5 to 7 and 20 to 23.
    out.resize(at + INDEX_ENTRY_SIZE, 0);
    BYTE* p = out.data() + at;
    Put32(p, extent.member);
    p[4] = static_cast<BYTE>(extent.kind);
    Put64(p + 8, extent.memberOffset);
    Put32(p + 16, extent.length);
    PutChunk(extent.a, p + 24);
    PutChunk(extent.b, p + 24 + CHUNK_ENTRY_SIZE);
}

// Reads fixed offsets and judges none of the values, so checking the member number, the kinds and
// the ranges is up to the caller. `p` must hold a whole index entry.
ExtentEntry ParseExtent(const BYTE* p)
{
    ExtentEntry extent;
    extent.member = Get32(p);
    extent.kind = static_cast<ExtentKind>(p[4]);
    extent.memberOffset = Get64(p + 8);
    extent.length = Get32(p + 16);
    extent.a = GetChunk(p + 24);
    extent.b = GetChunk(p + 24 + CHUNK_ENTRY_SIZE);
    return extent;
}

bool ParseHeader(const BYTE* p, ArchiveHeader& header, CString& why)
{
    // `p` must hold a whole header. The magic comes first, so that a file of another kind is
    // called that and not a damaged archive.
    if (std::memcmp(p, ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size()) != 0)
    {
        why = "it is not a ZORV archive (no archive header)";
        return false;
    }
    header.major = static_cast<WORD>(Get16(p + H_MAJOR));
    header.minor = static_cast<WORD>(Get16(p + H_MINOR));
    // The version before the checksum: a newer format may lay its header out differently.
    if (header.major > FORMAT_MAJOR)
    {
        why.Format("it was made by a newer version of ZORV (archive format %u.%u; this version "
                   "reads format %u)",
                   header.major, header.minor, FORMAT_MAJOR);
        return false;
    }
    // Up to here only the version fields of `header` are set; the counts and offsets are read once
    // the checksum matches.
    if (Get32(p + H_CRC) != Crc(p, H_CRC))
    {
        why = "its header is damaged (checksum mismatch)";
        return false;
    }
    header.memberCount = Get32(p + H_MEMBERS);
    header.directoryOffset = Get64(p + H_DIR_OFFSET);
    header.directorySize = Get32(p + H_DIR_SIZE);
    header.directoryCrc = Get32(p + H_DIR_CRC);
    header.indexOffset = Get64(p + H_INDEX_OFFSET);
    header.extentCount = Get32(p + H_EXTENTS);
    header.indexCrc = Get32(p + H_INDEX_CRC);
    header.fileLength = Get64(p + H_FILE_LENGTH);
    // A matching checksum does not make the numbers sensible. The limits bound what a reader has
    // to hold, and the parts must join without gaps: a directory of 200 bytes at 1000 puts the
    // index at 1200. The count is widened so that the product cannot wrap at 32 bits. Newer
    // formats have returned above, so the version test catches older ones. The file length is
    // compared with the header's own figures, not with the file.
    if (header.major != FORMAT_MAJOR || header.memberCount > MAX_MEMBERS ||
        header.extentCount > MAX_EXTENTS || header.directorySize > MAX_DIRECTORY_SIZE ||
        header.directoryOffset < ARCHIVE_HEADER_SIZE ||
        header.indexOffset != header.directoryOffset + header.directorySize ||
        header.fileLength != header.indexOffset + ULONGLONG{header.extentCount} * INDEX_ENTRY_SIZE)
    {
        why = "its header is damaged (sizes out of bounds)";
        return false;
    }
    return true;
}

// Walks `count` entries that must fill exactly `size` bytes. `badName` tells a refused name from a
// damaged directory. After a failure `members` still holds the entries before the bad one.
bool ParseDirectory(const BYTE* bytes, std::size_t size, UINT count,
                    std::vector<MemberEntry>& members, CString& why, bool& badName)
{
    members.clear();
    badName = false;
    std::size_t at = 0;
    for (UINT k = 0; k < count; ++k)
    {
        // `at` never passes `size`, so the subtraction cannot wrap; this check in turn protects
        // the one on the name's length.
        if (size - at < MEMBER_ENTRY_FIXED_SIZE)
        {
            why.Format("its directory is damaged (entry %u is cut)", k + 1);
            return false;
        }
        const UINT nameLength = Get16(bytes + at);
        if (nameLength > MAX_NAME_LENGTH || size - at - MEMBER_ENTRY_FIXED_SIZE < nameLength)
        {
            why.Format("its directory is damaged (entry %u has a name of %u bytes)", k + 1,
                       nameLength);
            return false;
        }
        MemberEntry member;
        member.name =
            CString(std::string(reinterpret_cast<const char*>(bytes + at + 2), nameLength));
        const BYTE* p = bytes + at + 2 + nameLength;
        member.kind = static_cast<MemberKind>(p[0]);
        member.firstFrame = Get32(p + 2);
        member.size = Get64(p + 6);
        member.digests.crc32 = Get32(p + 14);
        std::memcpy(member.digests.md5.data(), p + 18, 16);
        std::memcpy(member.digests.sha1.data(), p + 34, 20);
        member.firstExtent = Get32(p + 54);
        member.extentCount = Get32(p + 58);
        at += MEMBER_ENTRY_FIXED_SIZE + nameLength;

        // Names are judged before the other fields, so the damage message further down quotes only
        // a name that has passed.
        const CString nameWhy = CheckMemberName(member.name);
        if (!nameWhy.IsEmpty())
        {
            why = CString("it holds a member named ") + Quoted(member.name) + ", which " + nameWhy;
            badName = true;
            return false;
        }
        // Names that differ only in case, such as "Track.bin" and "TRACK.BIN", would be the same
        // file on Windows, and one would overwrite the other. Each entry is compared with all
        // before it, which the header's member limit keeps affordable.
        for (const MemberEntry& other : members)
            if (SameNameIgnoringCase(other.name, member.name))
            {
                why = CString("it holds two members named ") + Quoted(other.name) + " and " +
                      Quoted(member.name);
                badName = true;
                return false;
            }
        // The raw byte is compared, so a kind past Sectors is refused before the entry joins the
        // list.
        if (p[0] > static_cast<BYTE>(MemberKind::Sectors) || p[1] != 0 ||
            member.size > MAX_MEMBER_SIZE)
        {
            why = CString("its directory is damaged (member ") + Quoted(member.name) + ")";
            return false;
        }
        members.push_back(std::move(member));
    }
    // Leftover bytes mean that the count and the size disagree, even though each entry read well.
    if (at != size)
    {
        why = "its directory is damaged (bytes after the last entry)";
        return false;
    }
    return true;
}

// Returns an empty string for a name that may be used, otherwise a phrase that follows "which", as
// in ParseDirectory's message. The tests on the name's last character rely on the empty name
// having returned first.
CString CheckMemberName(const CString& name)
{
    const std::string& s = name.str();
    if (s.empty())
        return "is empty";
    if (s.size() > MAX_NAME_LENGTH)
        return "is too long";
    if (s == "." || s == "..")
        return "would leave the folder";
    for (const char c : s)
    {
        if (c == '/' || c == '\\')
            return "holds a folder separator";
        if (c == ':')
            return "holds a colon (a drive letter or a stream on Windows)";
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // UTF-8 names would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "holds a control character";
    }
    // Names are bytes when read (a Linux name in another encoding was packed as it is), but one
    // that decodes to a direction override would disguise what is written.
    std::vector<char32_t> points;
    // The test applies only when the whole name decodes; a name in another encoding goes on to the
    // checks below.
    if (DecodeUtf8(s, points) && std::any_of(points.begin(), points.end(), ChangesDirection))
        return "holds a character that changes the direction of text (U+202A to U+202E, U+2066 "
               "to U+2069), which can disguise a name";
    if (IsDeviceName(s))
        return "is a device name on Windows";
    if (s.back() == '.' || s.back() == ' ')
        return "ends in a dot or a space (Windows would drop it)";
    return CString();
}

// The stricter rule, for names going into an archive. What it refuses beyond CheckMemberName, such
// as "a?.bin" or broken UTF-8, ParseDirectory still accepts.
CString CheckNewMemberName(const CString& name)
{
    const CString why = CheckMemberName(name);
    if (!why.IsEmpty())
        return why;
    const std::string& s = name.str();
    if (s.find_first_of("<>\"|?*") != std::string::npos)
        return "holds a character Windows does not allow in a name (< > \" | ? *)";
    // Only whether the name decodes matters here; the points are not used.
    std::vector<char32_t> points;
    if (!DecodeUtf8(s, points))
        return "is not valid UTF-8";
    return CString();
}

// Equal lengths are required first, which also keeps the comparison inside `b`. Letters outside
// ASCII must match byte for byte.
bool SameNameIgnoringCase(const CString& a, const CString& b)
{
    const std::string& x = a.str();
    const std::string& y = b.str();
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(),
                      [](char p, char q) { return FoldCase(p) == FoldCase(q); });
}

// Takes 8, 32 and 40 lowercase digits. On false `digests` may be partly overwritten, so it must
// not be used.
bool DigestsFromHex(const CString& crc32, const CString& md5, const CString& sha1,
                    MemberDigests& digests)
{
    BYTE crc[4];
    if (!FromHex(crc32, crc, 4) || !FromHex(md5, digests.md5.data(), 16) ||
        !FromHex(sha1, digests.sha1.data(), 20))
        return false;
    // The text has its highest digits first, unlike the archive's own numbers, so Get32 would
    // reverse it: "0000000a" is 10.
    digests.crc32 = (std::uint32_t{crc[0]} << 24) | (std::uint32_t{crc[1]} << 16) |
                    (std::uint32_t{crc[2]} << 8) | crc[3];
    return true;
}

CString HexCrc32(std::uint32_t crc)
{
    CString text;
    // Padded with zeros to eight lowercase digits, the form DigestsFromHex accepts: 10 becomes
    // "0000000a".
    text.Format("%08x", static_cast<unsigned>(crc));
    return text;
}
