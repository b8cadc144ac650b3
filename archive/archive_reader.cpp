/*
 * Opens an archive in steps that each rest on the one before: the header gives the sizes and
 * places, the directory the members, and the index the extents, which are checked against the
 * members. When the header, directory or index fails its checksum, a copy reached through the
 * closing block can take its place and a repair is noted. Parsed index blocks are kept up to a
 * limit; others are read again on demand and compared with the CRC noted at opening. Reads by
 * member offset go to a shared reader made on first use, and an extent is rebuilt from its stored
 * chunks. A failure while opening closes the reader, while a later one only sets the error text
 * and outcome.
 */
#include "archive/archive_reader.h"

#include "archive/chunk_codec.h"
#include "archive/shared_reader.h"
#include "platform/core/hash.h"
#include "sector/cd_sector.h"
#include "split/mode_record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
/// Index entries read and checked at a time when opening (72 KiB), and blocks of them kept
/// parsed (about 2.5 MiB): every extent of a disc at the default extent sizes stays in memory,
/// and an index of millions costs no more.
constexpr UINT INDEX_BLOCK_EXTENTS = 1024;
// 32 blocks of 1024 make 32,768 extents held at once; beyond that, the least recently used block
// gives up its place.
constexpr UINT INDEX_BLOCKS_KEPT = 32;

// Rounds up, so a cut last sector counts as one: SECTOR_SIZE + 1 bytes give 2, and 0 bytes give 0.
ULONGLONG SectorsOf(ULONGLONG bytes)
{
    return (bytes + SECTOR_SIZE - 1) / SECTOR_SIZE;
}

std::uint32_t CrcOf(const BYTE* bytes, std::size_t count)
{
    std::uint32_t crc = 0;
    return Crc32(bytes, count, crc) ? crc : ~crc; // a failing library matches nothing
}

/// The bytes an extent rebuilt against its CRC-32, when the archive has them. A raw extent's are
/// its chunk's, checked already (the index was refused where the two differ).
bool CheckRebuilt(const ExtentEntry& e, const std::vector<BYTE>& out, CString& why)
{
    // Tested in this order so that the hash is computed only where there is a stored value it
    // could contradict; an extent without a CRC passes.
    if (!e.hasCrc || e.kind == ExtentKind::Raw || CrcOf(out.data(), out.size()) == e.crc)
        return true;
    why = "its rebuilt bytes do not match their checksum";
    return false;
}

/// Decompresses one chunk and checks its CRC-32.
bool Unpack(const ChunkEntry& chunk, const BYTE* stored, BYTE* out, const char* what, CString& why)
{
    // `out` must have room for chunk.size bytes, the unpacked size; `what` only names the stream
    // in the message.
    CString codecWhy;
    if (!DecompressChunk(chunk.codec, stored, chunk.stored, out, chunk.size, codecWhy))
    {
        why = CString("its chunk of ") + what + " is damaged: " + codecWhy;
        return false;
    }
    std::uint32_t crc = 0;
    if (!Crc32(out, chunk.size, crc) || crc != chunk.crc)
    {
        why = CString("its chunk of ") + what + " is damaged (checksum mismatch)";
        return false;
    }
    return true;
}
} // namespace

/// The index as it is read in blocks when opening: its CRC-32, the first rule it breaks, and
/// the blocks' summaries.
struct CArchiveReader::IndexScan
{
    bool check = true; ///< the members' extent ranges hold together: the rules can be checked
    CImageHashes crc{HashSet::Crc32Only};
    ArchiveOutcome failure = ArchiveOutcome::Succeeded;
    CString why;
    // The member whose extents are being checked; it only moves forward, so extents must be given
    // in index order.
    UINT member = 0;
    // Bytes of the current member that the extents so far account for, hence also the offset at
    // which its next extent must start.
    ULONGLONG covered = 0;
    // Where the next chunk must start in the file; the first one follows the header directly.
    ULONGLONG position = ARCHIVE_HEADER_SIZE;
    std::vector<IndexBlock> blocks;
    std::vector<KeptBlock> kept;

    // Returns false whatever the outcome, so that a check can record its reason and stop in one
    // statement.
    bool Fail(ArchiveOutcome outcome, const CString& text)
    {
        failure = outcome;
        why = text;
        return false;
    }

    bool CheckChunk(const ChunkEntry& chunk, const MemberEntry& owner)
    {
        // The codec is looked at before the bounds, so that an unknown one is reported as a newer
        // version and not as damage.
        if (static_cast<BYTE>(chunk.codec) >= CODEC_COUNT)
        {
            CString text;
            text.Format("it was made by a newer version of ZORV (member %s is stored with codec "
                        "%u, which this version does not know)",
                        Quoted(owner.name).c_str(), unsigned(chunk.codec));
            return Fail(ArchiveOutcome::NewerVersion, text);
        }
        // Chunks leave no gap and never overlap: after one at offset P with 100 stored bytes, the
        // next must be at P + 100. Compression may not enlarge a chunk, and an uncompressed one
        // has equal sizes. The size limit bounds what decoding allocates later.
        if (chunk.offset != position || chunk.size > MAX_CHUNK_SIZE || chunk.stored > chunk.size ||
            (chunk.codec == Codec::Store && chunk.stored != chunk.size))
            return Fail(ArchiveOutcome::Damaged,
                        "its index is damaged (a chunk out of place or out of bounds)");
        position += chunk.stored;
        return true;
    }

    /// The member before the next has all its bytes.
    bool FinishMember(const MemberEntry& m)
    {
        if (covered != m.size)
            return Fail(ArchiveOutcome::Damaged,
                        CString("its index does not cover member ") + Quoted(m.name));
        covered = 0;
        return true;
    }

    /// Extent `k`, in order: where its member needs it, within bounds, its chunks next.
    bool Check(const std::vector<MemberEntry>& members, UINT k, const ExtentEntry& e)
    {
        // Passes over members that end before extent `k`, including those without extents, which
        // hold only if their size is 0. With member 0 owning extents 0 to 2, member 1 none and
        // member 2 starting at 3, extent 3 finishes members 0 and 1. The loop stays within
        // `members` only because CheckMembers has shown that their ranges use up the whole index.
        while (k >= members[member].firstExtent + members[member].extentCount)
            if (!FinishMember(members[member++]))
                return false;
        const MemberEntry& m = members[member];
        const bool last = k + 1 == m.firstExtent + m.extentCount;
        // `covered` never exceeds the member's size, as this same test admits each length, so the
        // subtraction cannot wrap. Refusing empty extents keeps the start offsets strictly rising,
        // which FindExtent's search needs.
        bool good = e.member == member && e.memberOffset == covered && e.length != 0 &&
                    e.length <= m.size - covered;
        // A raw extent has one chunk, so its second entry must be blank, and its CRC must equal
        // the chunk's, since CheckRebuilt relies on that to skip it. A sectors extent has records
        // and payloads, whose sizes are limited by its sector count and length; only a member's
        // last extent may end within a sector.
        if (e.kind == ExtentKind::Raw)
            good = good && e.a.size == e.length &&
                   (m.kind == MemberKind::Bytes || e.length % SECTOR_SIZE == 0) &&
                   e.b.offset == 0 && e.b.stored == 0 && e.b.size == 0 && e.b.crc == 0 &&
                   e.b.codec == Codec::Store && (!e.hasCrc || e.crc == e.a.crc);
        else if (e.kind == ExtentKind::Sectors)
            good = good && m.kind == MemberKind::Sectors &&
                   SectorsOf(e.length) <= MAX_EXTENT_SECTORS &&
                   (last || e.length % SECTOR_SIZE == 0) &&
                   e.a.size <= SectorsOf(e.length) * MAX_RECORD_SIZE && e.b.size <= e.length;
        else
            good = false;
        if (!good)
            return Fail(ArchiveOutcome::Damaged,
                        CString("its index is damaged (an extent of member ") + Quoted(m.name) +
                            " out of place or out of bounds)");
        // The records' chunk comes first and the payloads' directly after it, which lets
        // ReadStored fetch both in one read.
        if (!CheckChunk(e.a, m) || (e.kind == ExtentKind::Sectors && !CheckChunk(e.b, m)))
            return false;
        covered += e.length;
        return true;
    }

    /// After the last extent: every member covered, the chunks ending where the directory starts.
    bool Finish(const std::vector<MemberEntry>& members, ULONGLONG directoryOffset)
    {
        // The first round closes the member still in progress; the others can only be members
        // without extents, which must be empty.
        for (; member < members.size(); ++member)
            if (!FinishMember(members[member]))
                return false;
        if (position != directoryOffset)
            return Fail(ArchiveOutcome::Damaged, "its index does not match its chunks");
        return true;
    }
};

CArchiveReader::CArchiveReader(CFileSystem& fileSystem)
    : m_ownFile(fileSystem.NewFile()), m_file(m_ownFile.get()), m_blockExtents(INDEX_BLOCK_EXTENTS),
      m_blocksKept(INDEX_BLOCKS_KEPT)
{
}

// To be called before opening: the block summaries and kept blocks are numbered by the block size
// in force when the index was scanned. Zero is raised to 1, as the block size is a divisor and at
// least one block must be kept to hand out entries.
void CArchiveReader::SetIndexBlocks(UINT extentsPerBlock, UINT blocksKept)
{
    m_blockExtents = std::max(1u, extentsPerBlock);
    m_blocksKept = std::max(1u, blocksKept);
}

CArchiveReader::~CArchiveReader() = default;

// Closes only the reader's own file; one given to OpenOn is let go but stays open for its owner.
// The path and the error text are left alone, which Fail and Damaged depend on.
void CArchiveReader::Close()
{
    // Goes first because it was built on this reader and must not outlive the state cleared below.
    m_shared.reset();
    m_ownFile->Close();
    m_file = m_ownFile.get();
    m_bOpen = false;
    m_length = 0;
    m_header = ArchiveHeader{};
    m_writer = WriterVersion{};
    m_repairs.clear();
    m_members.clear();
    m_hasCopy = false;
    m_blocks.clear();
    m_kept.clear();
    m_blockBytes.clear();
    m_blockBytes.shrink_to_fit();
}

ArchiveOutcome CArchiveReader::Fail(ArchiveOutcome outcome, const CString& text)
{
    // Closing comes before the error is set, and `text` may be m_strError itself: that works only
    // as long as Close does not clear the string.
    Close();
    m_strError = text;
    m_errorOutcome = outcome;
    return outcome;
}

ArchiveOutcome CArchiveReader::Damaged(const CString& why)
{
    return Fail(ArchiveOutcome::Damaged,
                CString("The archive ") + Quoted(m_strPath) + " is damaged: " + why + ".");
}

// Notes a fault that was worked around; opening goes on, and the notes last until the next Close.
void CArchiveReader::Repaired(const CString& what)
{
    m_repairs.push_back(CString("The archive ") + Quoted(m_strPath) + ": " + what + ".");
}

// Reads exactly `count` bytes or fails, setting the error but not closing, so it serves both
// opening and later reads. `count` must fit in a UINT, since it is narrowed for the file's Read.
bool CArchiveReader::ReadBytes(ULONGLONG position, BYTE* out, std::size_t count)
{
    if (count == 0)
        return true;
    if (m_file->Seek(position) && m_file->Read(out, static_cast<UINT>(count)) == count)
        return true;
    // A short read without an error from the file means that the file has shrunk since its length
    // was taken.
    m_strError = CString("Couldn't read the archive ") + Quoted(m_strPath) + ": " +
                 (m_file->HasFailed() ? m_file->GetErrorText()
                                      : CString("it is shorter than when it was opened"));
    m_errorOutcome = ArchiveOutcome::ReadFailed;
    return false;
}

ArchiveOutcome CArchiveReader::Open(const CString& path)
{
    Close();
    m_strPath = path;
    if (!m_file->Open(path, CFile::modeRead))
        return Fail(ArchiveOutcome::ReadFailed, CString("Couldn't open the archive ") +
                                                    Quoted(path) + ": " + m_file->GetErrorText());
    return ReadCatalogue();
}

// Reads through the caller's file, which must stay open and alive until Close or the next opening;
// its position is moved by the reads here.
ArchiveOutcome CArchiveReader::OpenOn(CFile& file, const CString& path)
{
    Close();
    m_strPath = path;
    // Must follow Close, which points m_file back to the reader's own file.
    m_file = &file;
    return ReadCatalogue();
}

bool CArchiveReader::FindClosingBlock(ClosingBlock& block)
{
    BYTE bytes[CLOSING_BLOCK_SIZE];
    // The length is tested first, so that the subtraction cannot wrap on a short file. A failed
    // read counts here as having no block.
    return m_length >= ARCHIVE_HEADER_SIZE + CLOSING_BLOCK_SIZE &&
           ReadBytes(m_length - CLOSING_BLOCK_SIZE, bytes, sizeof bytes) &&
           ParseClosingBlock(bytes, block);
}

// Needs a block that FindClosingBlock has found, so that the length covers at least the block, and
// a valid m_header. Nothing is taken over unless both copies fit.
bool CArchiveReader::UseClosingBlock(const ClosingBlock& block)
{
    // The copies between the end of the index and the closing block, one after the other.
    const ULONGLONG end = m_length - CLOSING_BLOCK_SIZE;
    const ULONGLONG indexSize = ULONGLONG{m_header.extentCount} * INDEX_ENTRY_SIZE;
    // Each offset is compared with `end` before being subtracted from it, so no difference can
    // wrap. The copies must come after the original index, in the order directory then index,
    // without overlapping.
    if (m_length < m_header.indexEnd + CLOSING_BLOCK_SIZE ||
        block.directoryCopy < m_header.indexEnd || block.directoryCopy > end ||
        end - block.directoryCopy < m_header.directorySize ||
        block.indexCopy < block.directoryCopy + m_header.directorySize || block.indexCopy > end ||
        end - block.indexCopy < indexSize)
        return false;
    m_hasCopy = true;
    m_directoryCopy = block.directoryCopy;
    m_indexCopy = block.indexCopy;
    m_writer = block.writer;
    return true;
}

// The common part of Open and OpenOn: the reader must be freshly closed, with m_strPath and m_file
// set.
ArchiveOutcome CArchiveReader::ReadCatalogue()
{
    const CString& path = m_strPath;
    m_strError.Empty();
    m_errorOutcome = ArchiveOutcome::Succeeded;
    FileStatus status;
    if (!m_file->GetStatus(status) || !m_file->GetLength64(m_length))
        return Fail(ArchiveOutcome::ReadFailed, CString("Couldn't open the archive ") +
                                                    Quoted(path) + ": " + m_file->GetErrorText());
    m_id = status.id;
    const ULONGLONG length = m_length;

    BYTE head[ARCHIVE_HEADER_SIZE]{};
    // Only the bytes that exist are asked for, so a tiny file is judged by its content and does
    // not end as a read error.
    const std::size_t headBytes =
        static_cast<std::size_t>(std::min<ULONGLONG>(length, sizeof head));
    if (!ReadBytes(0, head, headBytes))
        return Fail(ArchiveOutcome::ReadFailed, m_strError);
    // The magic is tested before the length: a file that starts with it but ends within the header
    // is a damaged archive, while one without it is no archive at all.
    if (headBytes < ARCHIVE_MAGIC.size() ||
        std::memcmp(head, ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size()) != 0)
        return Fail(ArchiveOutcome::NotArchive,
                    CString("The file ") + Quoted(path) + " is not a ZORV archive.");
    if (headBytes < ARCHIVE_HEADER_SIZE)
    {
        CString why;
        why.Format("it is cut short (%llu bytes, less than its header)",
                   static_cast<unsigned long long>(length));
        return Damaged(why);
    }
    CString why;
    HeaderCheck check = ParseHeader(head, m_header, why);
    ClosingBlock block;
    bool haveBlock = false;
    if (check == HeaderCheck::Unsealed || check == HeaderCheck::DamagedOrNewer)
    {
        // The closing block's copy of the header, if it is good and says there is one.
        ArchiveHeader copy;
        // Kept apart from `why`, which must still give the first header's fault if the copy is not
        // usable; likewise the copy is parsed aside and replaces m_header only once accepted.
        CString copyWhy;
        if (FindClosingBlock(block) &&
            std::memcmp(block.header.data(), ARCHIVE_MAGIC.data(), ARCHIVE_MAGIC.size()) == 0 &&
            ParseHeader(block.header.data(), copy, copyWhy) == HeaderCheck::Good &&
            copy.Has(FEATURE_CATALOGUE_COPY))
        {
            m_header = copy;
            check = HeaderCheck::Good;
            haveBlock = true;
            Repaired("its header is damaged (checksum mismatch); its copy was read");
        }
    }
    switch (check)
    {
    case HeaderCheck::Good:
        break;
    case HeaderCheck::Newer:
    case HeaderCheck::DamagedOrNewer:
        return Fail(check == HeaderCheck::Newer ? ArchiveOutcome::NewerVersion
                                                : ArchiveOutcome::Damaged,
                    CString("The archive ") + Quoted(path) + " cannot be read: " + why + ".");
    case HeaderCheck::Unsealed:
    case HeaderCheck::Damaged:
        return Damaged(why);
    }
    const bool copied = m_header.Has(FEATURE_CATALOGUE_COPY);
    // Without the copies the file must end exactly at the end of the index; with them it may go
    // on. For an index ending at 1000, a length of 900 is refused either way, and 1200 only
    // without copies.
    if (length < m_header.indexEnd || (!copied && length != m_header.indexEnd))
    {
        why.Format(length > m_header.indexEnd
                       ? "it is longer than it should be (%llu bytes, not %llu)"
                   : copied ? "it is cut short (%llu bytes of more than %llu)"
                            : "it is cut short (%llu bytes of %llu)",
                   static_cast<unsigned long long>(length),
                   static_cast<unsigned long long>(m_header.indexEnd));
        return Damaged(why);
    }
    if (copied)
    {
        // Its header must be the header (unless that was damaged and this is its copy).
        if (!haveBlock)
            haveBlock = FindClosingBlock(block) &&
                        std::memcmp(block.header.data(), head, ARCHIVE_HEADER_SIZE) == 0;
        // Not fatal: the originals may still be good. m_hasCopy stays false, so a checksum
        // mismatch in the directory or index then ends the opening.
        if (!haveBlock || !UseClosingBlock(block))
            Repaired("its closing block is missing or damaged (the copy of its directory and "
                     "index cannot be used)");
    }

    // The directory has to come before the index, whose extents are checked against the members it
    // lists.
    const ArchiveOutcome directory = ReadDirectory();
    if (directory != ArchiveOutcome::Succeeded)
        return directory;
    const ArchiveOutcome index = ReadIndex();
    if (index != ArchiveOutcome::Succeeded)
        return index;
    m_bOpen = true;
    return ArchiveOutcome::Succeeded;
}

ArchiveOutcome CArchiveReader::ReadDirectory()
{
    // The sizes are bounded and lie within the file: only now is anything allocated.
    std::vector<BYTE> bytes(m_header.directorySize);
    if (!ReadBytes(m_header.directoryOffset, bytes.data(), bytes.size()))
        return Fail(ArchiveOutcome::ReadFailed, m_strError);
    if (CrcOf(bytes.data(), bytes.size()) != m_header.directoryCrc)
    {
        if (!m_hasCopy)
            return Damaged("its directory is damaged (checksum mismatch)");
        // The copy is held to the same CRC from the header as the original, so either one yields
        // the same bytes.
        if (!ReadBytes(m_directoryCopy, bytes.data(), bytes.size()))
            return Fail(ArchiveOutcome::ReadFailed, m_strError);
        if (CrcOf(bytes.data(), bytes.size()) != m_header.directoryCrc)
            return Damaged("its directory is damaged (checksum mismatch), and so is its copy");
        Repaired("its directory is damaged (checksum mismatch); its copy was read");
    }
    CString why;
    bool badName = false;
    // Reached only with bytes that match their checksum, so a refusal here concerns what the
    // directory says; a bad name gets an outcome of its own.
    if (!ParseDirectory(bytes.data(), bytes.size(), m_header.memberCount, m_members, why, badName))
        return Fail(badName ? ArchiveOutcome::BadName : ArchiveOutcome::Damaged,
                    CString("The archive ") + Quoted(m_strPath) + " is refused: " + why + ".");
    return ArchiveOutcome::Succeeded;
}

bool CArchiveReader::CheckMembers(CString& why) const
{
    // Members' extents follow each other in the index and use all of it.
    UINT next = 0;
    for (const MemberEntry& member : m_members)
    {
        // `next` never passes the total, so comparing with what remains avoids a sum that could
        // overflow. With 10 extents, ranges (first 0, count 4) and (4, 6) hold; (0, 4) and (5, 5)
        // fail at the second, because 4 was due.
        if (member.firstExtent != next || member.extentCount > m_header.extentCount - next)
        {
            why = CString("its directory does not match its index (member ") + Quoted(member.name) +
                  ")";
            return false;
        }
        next += member.extentCount;
    }
    if (next != m_header.extentCount)
    {
        why = "its index does not match its chunks";
        return false;
    }
    return true;
}

// Returns false only when reading fails; a broken rule is left in `scan`, since it means something
// only once the whole index has matched its CRC.
bool CArchiveReader::ScanIndex(ULONGLONG offset, IndexScan& scan)
{
    const bool hasCrc = m_header.Has(FEATURE_EXTENT_CRC);
    const UINT count = m_header.extentCount;
    m_blockBytes.resize(std::size_t{m_blockExtents} * INDEX_ENTRY_SIZE);
    scan.blocks.reserve((count + m_blockExtents - 1) / m_blockExtents);
    for (UINT first = 0; first < count; first += m_blockExtents)
    {
        // The last block may be short: 2500 extents in blocks of 1024 give two full blocks and one
        // of 452.
        const UINT n = std::min(m_blockExtents, count - first);
        const std::size_t size = std::size_t{n} * INDEX_ENTRY_SIZE;
        if (!ReadBytes(offset + ULONGLONG{first} * INDEX_ENTRY_SIZE, m_blockBytes.data(), size))
            return false;
        scan.crc.Update(m_blockBytes.data(), size);
        KeptBlock block;
        block.block = first / m_blockExtents;
        block.entries.resize(n);
        for (UINT k = 0; k < n; ++k)
        {
            ExtentEntry& e = block.entries[k];
            e = ParseExtent(m_blockBytes.data() + std::size_t{k} * INDEX_ENTRY_SIZE, hasCrc);
            // The first rule broken is kept for when the index turns out to be good.
            if (scan.check && scan.failure == ArchiveOutcome::Succeeded)
                scan.Check(m_members, first + k, e);
        }
        // The block's own CRC lets Block verify a later read of it alone, and the first offset
        // lets FindExtent choose a block without reading any. This must precede the move of the
        // entries below.
        scan.blocks.push_back({CrcOf(m_blockBytes.data(), size), block.entries[0].memberOffset});
        // Keeps the first blocks up to the limit; later ones are checked and dropped, leaving only
        // their summary.
        if (scan.kept.size() < m_blocksKept)
            scan.kept.push_back(std::move(block));
    }
    if (scan.check && scan.failure == ArchiveOutcome::Succeeded)
        scan.Finish(m_members, m_header.directoryOffset);
    return true;
}

bool CArchiveReader::IndexMatches(IndexScan& scan) const
{
    const CString& hex = scan.crc.Finish().crc32;
    // The hash comes as hexadecimal text, so "0000001f" is compared as 31; requiring 8 digits
    // keeps a missing result from passing as zero.
    return scan.crc.IsReady() && hex.GetLength() == 8 &&
           std::strtoul(hex.c_str(), nullptr, 16) == m_header.indexCrc;
}

ArchiveOutcome CArchiveReader::ReadIndex()
{
    CString membersWhy;
    // Worked out first, because the scan may apply its rules only if the ranges hold, but reported
    // last: a checksum mismatch in the index takes precedence over a disagreement with the
    // directory.
    const bool membersHold = CheckMembers(membersWhy);
    auto scan = std::make_unique<IndexScan>();
    scan->check = membersHold;
    // Remembers which of the two indexes is in use, as Block reads from this place again later.
    m_indexAt = m_header.indexOffset;
    if (!ScanIndex(m_indexAt, *scan))
        return Fail(ArchiveOutcome::ReadFailed, m_strError);
    if (!IndexMatches(*scan))
    {
        if (!m_hasCopy)
            return Damaged("its index is damaged (checksum mismatch)");
        // A new scan, since the old one carries the CRC, blocks and first failure of the damaged
        // bytes.
        scan = std::make_unique<IndexScan>();
        scan->check = membersHold;
        m_indexAt = m_indexCopy;
        if (!ScanIndex(m_indexAt, *scan))
            return Fail(ArchiveOutcome::ReadFailed, m_strError);
        if (!IndexMatches(*scan))
            return Damaged("its index is damaged (checksum mismatch), and so is its copy");
        Repaired("its index is damaged (checksum mismatch); its copy was read");
    }
    if (!membersHold)
        return Damaged(membersWhy);
    if (scan->failure == ArchiveOutcome::NewerVersion)
        return Fail(scan->failure, CString("The archive ") + Quoted(m_strPath) +
                                       " cannot be read: " + scan->why + ".");
    if (scan->failure != ArchiveOutcome::Succeeded)
        return Damaged(scan->why);
    m_blocks = std::move(scan->blocks);
    m_kept = std::move(scan->kept);
    return ArchiveOutcome::Succeeded;
}

// Gives the parsed entries of one block, or null with the error set. The pointer holds only until
// the next call, which may reuse the slot for another block, so callers copy what they need at
// once. `block` must lie within m_blocks.
const ExtentEntry* CArchiveReader::Block(UINT block)
{
    // Serves as a clock: the block with the smallest lastUse is the one unused for longest.
    ++m_uses;
    for (KeptBlock& kept : m_kept)
        if (kept.block == block)
        {
            kept.lastUse = m_uses;
            return kept.entries.data();
        }
    // Read again, it must be what was read and checked when the archive was opened.
    const UINT first = block * m_blockExtents;
    const UINT n = std::min(m_blockExtents, m_header.extentCount - first);
    const std::size_t size = std::size_t{n} * INDEX_ENTRY_SIZE;
    m_blockBytes.resize(std::size_t{m_blockExtents} * INDEX_ENTRY_SIZE);
    if (!ReadBytes(m_indexAt + ULONGLONG{first} * INDEX_ENTRY_SIZE, m_blockBytes.data(), size))
        return nullptr;
    if (CrcOf(m_blockBytes.data(), size) != m_blocks[block].crc)
    {
        m_strError = CString("The archive ") + Quoted(m_strPath) +
                     " is damaged: its index no longer reads as when it was opened.";
        m_errorOutcome = ArchiveOutcome::Damaged;
        return nullptr;
    }
    // A slot is chosen only after the bytes have been read and verified, so a failure leaves the
    // kept blocks as they were.
    KeptBlock* slot = nullptr;
    if (m_kept.size() < m_blocksKept)
        slot = &m_kept.emplace_back();
    else
        slot = &*std::min_element(m_kept.begin(), m_kept.end(),
                                  [](const KeptBlock& x, const KeptBlock& y)
                                  { return x.lastUse < y.lastUse; });
    slot->block = block;
    slot->lastUse = m_uses;
    slot->entries.resize(n);
    const bool hasCrc = m_header.Has(FEATURE_EXTENT_CRC);
    for (UINT k = 0; k < n; ++k)
        slot->entries[k] =
            ParseExtent(m_blockBytes.data() + std::size_t{k} * INDEX_ENTRY_SIZE, hasCrc);
    return slot->entries.data();
}

bool CArchiveReader::GetExtent(UINT extent, ExtentEntry& entry)
{
    if (!m_bOpen || extent >= m_header.extentCount)
    {
        m_strError = "No such extent is open.";
        m_errorOutcome = ArchiveOutcome::ReadFailed;
        return false;
    }
    // With blocks of 1024, extent 2500 is entry 452 of block 2.
    const ExtentEntry* entries = Block(extent / m_blockExtents);
    if (!entries)
        return false;
    entry = entries[extent % m_blockExtents];
    return true;
}

// Needs an open archive and a valid member number. Finds the block through the summaries in memory
// first, so at most one block has to be read.
bool CArchiveReader::FindExtent(UINT member, ULONGLONG offset, UINT& extent)
{
    const MemberEntry& m = m_members[member];
    // Also turns away empty members, so below this point the member has at least one extent and
    // `end - 1` is valid.
    if (offset >= m.size)
    {
        m_strError = "No such member byte.";
        m_errorOutcome = ArchiveOutcome::ReadFailed;
        return false;
    }
    // The block: the last of the member's whose first extent starts at or before `offset` (the
    // first extent of each block after the member's first is the member's).
    const UINT end = m.firstExtent + m.extentCount;
    // The search starts after the member's first block, whose summary may belong to an earlier
    // member. For extents 1000 to 3099 in blocks of 1024, it runs over blocks 1 to 3, and block 0
    // is the answer when none of them starts at or before `offset`.
    UINT low = m.firstExtent / m_blockExtents + 1;
    UINT high = (end - 1) / m_blockExtents + 1;
    while (low < high)
    {
        const UINT middle = low + (high - low) / 2;
        if (m_blocks[middle].firstMemberOffset <= offset)
            low = middle + 1;
        else
            high = middle;
    }
    const UINT block = low - 1;
    const ExtentEntry* entries = Block(block);
    if (!entries)
        return false;
    const UINT base = block * m_blockExtents;
    // Limits the search to this member's entries, as offsets start again at 0 with each member. In
    // the example above, block 0 is searched from entry 1000 to its end, and block 3 only in
    // entries 0 to 27.
    const UINT from = std::max(m.firstExtent, base) - base;
    const UINT to = std::min(end, base + m_blockExtents) - base;
    // The extent holding `offset`: the last whose start is not after it.
    const ExtentEntry* it = std::upper_bound(entries + from, entries + to, offset,
                                             [](ULONGLONG value, const ExtentEntry& e)
                                             { return value < e.memberOffset; });
    // One step back from the first start after `offset`: with starts 0, 100 and 200, offset 150
    // finds 200 and gives the extent at 100. There is an entry to step back to, since the chosen
    // block holds a start at or before `offset`.
    extent = base + static_cast<UINT>(it - entries) - 1;
    return true;
}

CString CArchiveReader::DescribeExtent(const ExtentEntry& e) const
{
    const MemberEntry& member = m_members[e.member];
    const auto first = static_cast<unsigned long long>(e.memberOffset);
    // The last byte, inclusive; lengths are never 0 in a checked index. Two sectors from sector 4
    // on are thus named as 4 to 5, counted from the member's start.
    const auto end = static_cast<unsigned long long>(e.memberOffset + e.length - 1);
    CString text;
    if (member.kind == MemberKind::Sectors)
        text.Format("member %s, sectors %llu to %llu (bytes %llu to %llu)",
                    Quoted(member.name).c_str(), first / SECTOR_SIZE, end / SECTOR_SIZE, first,
                    end);
    else
        text.Format("member %s, bytes %llu to %llu", Quoted(member.name).c_str(), first, end);
    return text;
}

// Only builds the sentence; the caller decides whether it becomes the reader's error.
CString CArchiveReader::DamageText(const ExtentEntry& extent, const CString& why) const
{
    return CString("The archive ") + Quoted(m_strPath) + " is damaged: " + DescribeExtent(extent) +
           ": " + why + ".";
}

bool CArchiveReader::ReadStored(UINT extent, std::vector<BYTE>& stored)
{
    ExtentEntry e;
    if (!GetExtent(extent, e))
        return false;
    // The two chunks lie back to back, as checked at opening, so one read from the first offset
    // gets both; a raw extent's second size is 0.
    stored.resize(std::size_t{e.a.stored} + e.b.stored);
    return ReadBytes(e.a.offset, stored.data(), stored.size());
}

// Works only on its arguments and none of the reader's state; `stored` must be laid out as
// ReadStored fills it. After a failure `out` may hold partly rebuilt bytes.
bool CArchiveReader::DecodeExtent(const MemberEntry& member, const ExtentEntry& e,
                                  const BYTE* stored, std::vector<BYTE>& out,
                                  std::vector<BYTE>& scratch, CString& why)
{
    if (e.kind == ExtentKind::Raw)
    {
        out.resize(e.length);
        return Unpack(e.a, stored, out.data(), "bytes", why) && CheckRebuilt(e, out, why);
    }
    // Records in the scratch buffer, payloads after them; the sectors rebuilt into `out`.
    scratch.resize(std::size_t{e.a.size} + e.b.size);
    if (!Unpack(e.a, stored, scratch.data(), "records", why) ||
        !Unpack(e.b, stored + e.a.stored, scratch.data() + e.a.size, "payloads", why))
        return false;
    const ULONGLONG sectors = SectorsOf(e.length);
    // Rounded up to whole sectors while decoding, so that a cut last sector has full room; it is
    // trimmed to the extent's length afterwards.
    out.resize(sectors * SECTOR_SIZE);
    CSpanSource records(scratch.data(), e.a.size);
    CSpanSource payloads(scratch.data() + e.a.size, e.b.size);
    const ULONGLONG firstSector = e.memberOffset / SECTOR_SIZE;
    DecodedRecord record;
    for (ULONGLONG k = 0; k < sectors; ++k)
    {
        // The frame is counted from the member's first: with firstFrame 150 and an extent starting
        // at sector 10, its third sector (k = 2) is decoded for frame 162. The two sources advance
        // from record to record, so sectors must be decoded in order.
        const RecordResult result =
            DecodeRecord(records, payloads, static_cast<DWORD>(member.firstFrame + firstSector + k),
                         out.data() + k * SECTOR_SIZE, record);
        // A tail is accepted only as the last record, only when the length is no multiple of a
        // sector, and only with exactly the bytes left over.
        const bool tailExpected = k + 1 == sectors && e.length % SECTOR_SIZE != 0;
        const bool good =
            tailExpected ? result == RecordResult::Tail && record.count == e.length % SECTOR_SIZE
                         : result == RecordResult::Sector;
        if (!good)
        {
            why.Format("its records do not rebuild sector %llu",
                       static_cast<unsigned long long>(firstSector + k));
            return false;
        }
    }
    // Both streams must be used up to the last byte; a remainder means that they do not belong to
    // this number of sectors.
    if (records.GetConsumed() != e.a.size || payloads.GetConsumed() != e.b.size)
    {
        why = "its records and payloads do not fit together";
        return false;
    }
    // Trimmed before the check, because the extent's CRC covers its own length and not the padding
    // of a cut sector.
    out.resize(e.length);
    return CheckRebuilt(e, out, why);
}

bool CArchiveReader::ReadAt(UINT member, ULONGLONG offset, void* buffer, UINT count, UINT& got)
{
    // Made at the first read, so opening an archive just to list it costs nothing here; Close
    // discards it, and the next read makes a new one.
    if (!m_shared)
        m_shared = std::make_unique<CSharedReader>(*this);
    ArchiveResult failure;
    if (m_shared->ReadAt(member, offset, buffer, count, got, failure))
        return true;
    // The shared reader reports through its own result, copied here so that callers find the error
    // where the other methods leave it.
    m_strError = failure.message;
    m_errorOutcome = failure.outcome;
    return false;
}
