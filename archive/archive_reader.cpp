#include "archive/archive_reader.h"

#include "archive/chunk_codec.h"
#include "archive/shared_reader.h"
#include "platform/core/hash.h"
#include "sector/cd_sector.h"
#include "split/mode_record.h"

#include <algorithm>
#include <cstring>

namespace
{
ULONGLONG SectorsOf(ULONGLONG bytes)
{
    return (bytes + SECTOR_SIZE - 1) / SECTOR_SIZE;
}

bool CheckChunk(const ChunkEntry& chunk, ULONGLONG& position, CString& why)
{
    if (chunk.offset != position || static_cast<BYTE>(chunk.codec) >= CODEC_COUNT ||
        chunk.size > MAX_CHUNK_SIZE || chunk.stored > chunk.size ||
        (chunk.codec == Codec::Store && chunk.stored != chunk.size))
    {
        why = "its index is damaged (a chunk out of place or out of bounds)";
        return false;
    }
    position += chunk.stored;
    return true;
}

/// Decompresses one chunk and checks its CRC-32.
bool Unpack(const ChunkEntry& chunk, const BYTE* stored, BYTE* out, const char* what, CString& why)
{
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

CArchiveReader::CArchiveReader(CFileSystem& fileSystem)
    : m_ownFile(fileSystem.NewFile()), m_file(m_ownFile.get())
{
}

CArchiveReader::~CArchiveReader() = default;

void CArchiveReader::Close()
{
    m_shared.reset();
    m_ownFile->Close();
    m_file = m_ownFile.get();
    m_bOpen = false;
    m_members.clear();
    m_extents.clear();
}

ArchiveOutcome CArchiveReader::Fail(ArchiveOutcome outcome, const CString& text)
{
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

bool CArchiveReader::ReadBytes(ULONGLONG position, BYTE* out, std::size_t count)
{
    if (count == 0)
        return true;
    if (m_file->Seek(position) && m_file->Read(out, static_cast<UINT>(count)) == count)
        return true;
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

ArchiveOutcome CArchiveReader::OpenOn(CFile& file, const CString& path)
{
    Close();
    m_strPath = path;
    m_file = &file;
    return ReadCatalogue();
}

ArchiveOutcome CArchiveReader::ReadCatalogue()
{
    const CString& path = m_strPath;
    m_strError.Empty();
    m_errorOutcome = ArchiveOutcome::Succeeded;
    FileStatus status;
    ULONGLONG length = 0;
    if (!m_file->GetStatus(status) || !m_file->GetLength64(length))
        return Fail(ArchiveOutcome::ReadFailed, CString("Couldn't open the archive ") +
                                                    Quoted(path) + ": " + m_file->GetErrorText());
    m_id = status.id;

    BYTE head[ARCHIVE_HEADER_SIZE]{};
    const std::size_t headBytes =
        static_cast<std::size_t>(std::min<ULONGLONG>(length, sizeof head));
    if (!ReadBytes(0, head, headBytes))
        return Fail(ArchiveOutcome::ReadFailed, m_strError);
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
    if (!ParseHeader(head, m_header, why))
    {
        if (m_header.major > FORMAT_MAJOR)
            return Fail(ArchiveOutcome::NewerVersion,
                        CString("The archive ") + Quoted(path) + " cannot be read: " + why + ".");
        return Damaged(why);
    }
    if (length != m_header.fileLength)
    {
        why.Format(length < m_header.fileLength ? "it is cut short (%llu bytes of %llu)"
                                                : "it is longer than it should be (%llu bytes, not "
                                                  "%llu)",
                   static_cast<unsigned long long>(length),
                   static_cast<unsigned long long>(m_header.fileLength));
        return Damaged(why);
    }

    // The sizes are bounded and lie within the file: only now is anything allocated.
    std::vector<BYTE> bytes(m_header.directorySize);
    if (!ReadBytes(m_header.directoryOffset, bytes.data(), bytes.size()))
        return Fail(ArchiveOutcome::ReadFailed, m_strError);
    std::uint32_t crc = 0;
    if (!Crc32(bytes.data(), bytes.size(), crc) || crc != m_header.directoryCrc)
        return Damaged("its directory is damaged (checksum mismatch)");
    std::vector<MemberEntry> members;
    bool badName = false;
    if (!ParseDirectory(bytes.data(), bytes.size(), m_header.memberCount, members, why, badName))
        return Fail(badName ? ArchiveOutcome::BadName : ArchiveOutcome::Damaged,
                    CString("The archive ") + Quoted(path) + " is refused: " + why + ".");

    bytes.resize(std::size_t{m_header.extentCount} * INDEX_ENTRY_SIZE);
    if (!ReadBytes(m_header.indexOffset, bytes.data(), bytes.size()))
        return Fail(ArchiveOutcome::ReadFailed, m_strError);
    if (!Crc32(bytes.data(), bytes.size(), crc) || crc != m_header.indexCrc)
        return Damaged("its index is damaged (checksum mismatch)");
    m_members = std::move(members);
    m_extents.resize(m_header.extentCount);
    for (UINT k = 0; k < m_header.extentCount; ++k)
        m_extents[k] = ParseExtent(bytes.data() + std::size_t{k} * INDEX_ENTRY_SIZE);
    if (!CheckExtents(why))
        return Damaged(why);
    m_bOpen = true;
    return ArchiveOutcome::Succeeded;
}

bool CArchiveReader::CheckExtents(CString& why) const
{
    ULONGLONG position = ARCHIVE_HEADER_SIZE;
    UINT next = 0;
    for (UINT m = 0; m < m_members.size(); ++m)
    {
        const MemberEntry& member = m_members[m];
        if (member.firstExtent != next || member.extentCount > m_extents.size() - next)
        {
            why = CString("its directory does not match its index (member ") + Quoted(member.name) +
                  ")";
            return false;
        }
        ULONGLONG covered = 0;
        for (UINT k = next; k < next + member.extentCount; ++k)
        {
            const ExtentEntry& e = m_extents[k];
            const bool last = k + 1 == next + member.extentCount;
            bool good = e.member == m && e.memberOffset == covered && e.length != 0 &&
                        e.length <= member.size - covered;
            if (e.kind == ExtentKind::Raw)
                good = good && e.a.size == e.length &&
                       (member.kind == MemberKind::Bytes || e.length % SECTOR_SIZE == 0) &&
                       e.b.offset == 0 && e.b.stored == 0 && e.b.size == 0 && e.b.crc == 0 &&
                       e.b.codec == Codec::Store;
            else if (e.kind == ExtentKind::Sectors)
                good = good && member.kind == MemberKind::Sectors &&
                       SectorsOf(e.length) <= MAX_EXTENT_SECTORS &&
                       (last || e.length % SECTOR_SIZE == 0) &&
                       e.a.size <= SectorsOf(e.length) * MAX_RECORD_SIZE && e.b.size <= e.length;
            else
                good = false;
            if (!good)
            {
                why = CString("its index is damaged (an extent of member ") + Quoted(member.name) +
                      " out of place or out of bounds)";
                return false;
            }
            if (!CheckChunk(e.a, position, why) ||
                (e.kind == ExtentKind::Sectors && !CheckChunk(e.b, position, why)))
                return false;
            covered += e.length;
        }
        if (covered != member.size)
        {
            why = CString("its index does not cover member ") + Quoted(member.name);
            return false;
        }
        next += member.extentCount;
    }
    if (next != m_extents.size() || position != m_header.directoryOffset)
    {
        why = "its index does not match its chunks";
        return false;
    }
    return true;
}

CString CArchiveReader::DescribeExtent(UINT extent) const
{
    const ExtentEntry& e = m_extents[extent];
    const MemberEntry& member = m_members[e.member];
    const auto first = static_cast<unsigned long long>(e.memberOffset);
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

CString CArchiveReader::DamageText(UINT extent, const CString& why) const
{
    return CString("The archive ") + Quoted(m_strPath) + " is damaged: " + DescribeExtent(extent) +
           ": " + why + ".";
}

bool CArchiveReader::ReadStored(UINT extent, std::vector<BYTE>& stored)
{
    const ExtentEntry& e = m_extents[extent];
    stored.resize(std::size_t{e.a.stored} + e.b.stored);
    return ReadBytes(e.a.offset, stored.data(), stored.size());
}

bool CArchiveReader::DecodeExtent(const MemberEntry& member, const ExtentEntry& e,
                                  const BYTE* stored, std::vector<BYTE>& out,
                                  std::vector<BYTE>& scratch, CString& why)
{
    if (e.kind == ExtentKind::Raw)
    {
        out.resize(e.length);
        return Unpack(e.a, stored, out.data(), "bytes", why);
    }
    // Records in the scratch buffer, payloads after them; the sectors rebuilt into `out`.
    scratch.resize(std::size_t{e.a.size} + e.b.size);
    if (!Unpack(e.a, stored, scratch.data(), "records", why) ||
        !Unpack(e.b, stored + e.a.stored, scratch.data() + e.a.size, "payloads", why))
        return false;
    const ULONGLONG sectors = SectorsOf(e.length);
    out.resize(sectors * SECTOR_SIZE);
    CSpanSource records(scratch.data(), e.a.size);
    CSpanSource payloads(scratch.data() + e.a.size, e.b.size);
    const ULONGLONG firstSector = e.memberOffset / SECTOR_SIZE;
    DecodedRecord record;
    for (ULONGLONG k = 0; k < sectors; ++k)
    {
        const RecordResult result =
            DecodeRecord(records, payloads, static_cast<DWORD>(member.firstFrame + firstSector + k),
                         out.data() + k * SECTOR_SIZE, record);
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
    if (records.GetConsumed() != e.a.size || payloads.GetConsumed() != e.b.size)
    {
        why = "its records and payloads do not fit together";
        return false;
    }
    out.resize(e.length);
    return true;
}

bool CArchiveReader::ReadAt(UINT member, ULONGLONG offset, void* buffer, UINT count, UINT& got)
{
    if (!m_shared)
        m_shared = std::make_unique<CSharedReader>(*this);
    ArchiveResult failure;
    if (m_shared->ReadAt(member, offset, buffer, count, got, failure))
        return true;
    m_strError = failure.message;
    m_errorOutcome = failure.outcome;
    return false;
}
