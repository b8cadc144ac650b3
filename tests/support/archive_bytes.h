#pragma once

// Archives changed as a forger would: every checksum made to fit again, so that tests and the
// fuzzer reach the checks that lie behind the checksums (format: docs/FORMAT.md).

#include "archive/archive_format.h"
#include "platform/core/hash.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace archive_bytes
{
using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint64_t Get64(const Bytes& b, std::size_t at)
{
    return Get32(b, at) | (std::uint64_t{Get32(b, at + 4)} << 32);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put64(Bytes& b, std::size_t at, std::uint64_t v)
{
    Put32(b, at, static_cast<std::uint32_t>(v));
    Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint32_t CrcOf(const std::uint8_t* bytes, std::size_t count)
{
    std::uint32_t crc = 0;
    Crc32(bytes, count, crc);
    return crc;
}

/// What Reseal writes again.
enum : unsigned
{
    RESEAL_DIRECTORY = 1, ///< the header's CRC-32 of the directory, from the bytes it points at
    RESEAL_INDEX = 2,     ///< the header's CRC-32 of the index, likewise
    RESEAL_HEADER = 4,    ///< the header's own CRC-32
    RESEAL_CLOSING = 8,   ///< the closing block: its copy of the header and its CRC-32
    RESEAL_ALL = 15,
};

/// Makes the checksums fit whatever the bytes say, where the regions lie within the file.
inline void Reseal(Bytes& a, unsigned what = RESEAL_ALL)
{
    if (a.size() < ARCHIVE_HEADER_SIZE)
        return;
    const std::uint64_t directory = Get64(a, 16), index = Get64(a, 32);
    const std::uint64_t directorySize = Get32(a, 24);
    const std::uint64_t indexSize = std::uint64_t{Get32(a, 40)} * INDEX_ENTRY_SIZE;
    if ((what & RESEAL_DIRECTORY) && directory <= a.size() && directorySize <= a.size() - directory)
        Put32(a, 28, CrcOf(a.data() + directory, directorySize));
    if ((what & RESEAL_INDEX) && index <= a.size() && indexSize <= a.size() - index)
        Put32(a, 44, CrcOf(a.data() + index, indexSize));
    if (what & RESEAL_HEADER)
        Put32(a, 60, CrcOf(a.data(), 60));
    const std::size_t closing = a.size() - CLOSING_BLOCK_SIZE;
    if ((what & RESEAL_CLOSING) && a.size() >= ARCHIVE_HEADER_SIZE + CLOSING_BLOCK_SIZE &&
        std::memcmp(a.data() + closing + 120, CLOSING_MAGIC.data(), CLOSING_MAGIC.size()) == 0)
    {
        std::memcpy(a.data() + closing, a.data(), ARCHIVE_HEADER_SIZE);
        Put32(a, closing + 116, CrcOf(a.data() + closing, 116));
    }
}

/// An archive taken apart: its header, the bytes of its chunks, its directory and its index.
struct Parts
{
    ArchiveHeader header;
    Bytes chunks; ///< from the end of the header to the directory
    Bytes directory;
    std::vector<ExtentEntry> extents;
};

/// Takes a good archive apart (its header must be good); false when it is not one.
inline bool TakeApart(const Bytes& a, Parts& parts)
{
    CString why;
    if (a.size() < ARCHIVE_HEADER_SIZE ||
        ParseHeader(a.data(), parts.header, why) != HeaderCheck::Good ||
        parts.header.indexEnd > a.size())
        return false;
    const ArchiveHeader& h = parts.header;
    parts.chunks.assign(a.begin() + ARCHIVE_HEADER_SIZE,
                        a.begin() + static_cast<long>(h.directoryOffset));
    parts.directory.assign(a.begin() + static_cast<long>(h.directoryOffset),
                           a.begin() + static_cast<long>(h.indexOffset));
    parts.extents.clear();
    for (UINT k = 0; k < h.extentCount; ++k)
        parts.extents.push_back(
            ParseExtent(a.data() + h.indexOffset + std::size_t{k} * INDEX_ENTRY_SIZE,
                        h.Has(FEATURE_EXTENT_CRC)));
    return true;
}

/// Puts the parts together with the header's sizes, offsets and checksums made to fit, the
/// catalogue copy and closing block included when the header has the feature. The header's
/// member and extent counts are kept as they are (a test may make them lie).
inline Bytes PutTogether(const Parts& parts)
{
    ArchiveHeader h = parts.header;
    Bytes index;
    for (const ExtentEntry& e : parts.extents)
        AppendExtent(e, index);
    h.directoryOffset = ARCHIVE_HEADER_SIZE + parts.chunks.size();
    h.directorySize = static_cast<UINT>(parts.directory.size());
    h.indexOffset = h.directoryOffset + parts.directory.size();
    h.indexEnd = h.indexOffset + index.size();
    h.directoryCrc = CrcOf(parts.directory.data(), parts.directory.size());
    h.indexCrc = CrcOf(index.data(), index.size());
    Bytes out(ARCHIVE_HEADER_SIZE);
    WriteHeader(h, out.data());
    out.insert(out.end(), parts.chunks.begin(), parts.chunks.end());
    out.insert(out.end(), parts.directory.begin(), parts.directory.end());
    out.insert(out.end(), index.begin(), index.end());
    if (h.Has(FEATURE_CATALOGUE_COPY))
    {
        ClosingBlock block;
        std::memcpy(block.header.data(), out.data(), ARCHIVE_HEADER_SIZE);
        out.resize((out.size() + CATALOGUE_COPY_ALIGNMENT - 1) / CATALOGUE_COPY_ALIGNMENT *
                   CATALOGUE_COPY_ALIGNMENT);
        block.directoryCopy = out.size();
        out.insert(out.end(), parts.directory.begin(), parts.directory.end());
        block.indexCopy = out.size();
        out.insert(out.end(), index.begin(), index.end());
        const std::size_t at = out.size();
        out.resize(at + CLOSING_BLOCK_SIZE);
        WriteClosingBlock(block, out.data() + at);
    }
    return out;
}
/// The archive with its directory's entries changed and put together again (names too, even
/// ones a reader refuses); empty when it is not a good archive to begin with.
inline Bytes WithMembers(const Bytes& archive,
                         const std::function<void(std::vector<MemberEntry>&)>& change)
{
    Parts parts;
    std::vector<MemberEntry> members;
    CString why;
    bool badName = false;
    if (!TakeApart(archive, parts) ||
        !ParseDirectory(parts.directory.data(), parts.directory.size(), parts.header.memberCount,
                        members, why, badName))
        return {};
    change(members);
    parts.directory.clear();
    for (const MemberEntry& member : members)
        AppendMember(member, parts.directory);
    parts.header.memberCount = static_cast<UINT>(members.size());
    return PutTogether(parts);
}
} // namespace archive_bytes
