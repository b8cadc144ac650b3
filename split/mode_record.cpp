/*
 * Turns a CD sector into a payload for the data file and a short record for the mode file, and
 * turns the two back into the sector. EncodeSector and EncodeTail append to two buffers; Decode
 * takes the fields back in the same order, so a change on one side needs its counterpart on the
 * other. DecodeRecord and WalkRecord both run Decode, and a null sector makes it pass over bytes
 * instead of rebuilding. Its bytes come from sources that keep their own position, so both must
 * stand at the start of the same record. The Describe functions put damage into words.
 */
#include "split/mode_record.h"

#include "sector/edc_ecc.h"
#include "split/pair_names.h"

#include <algorithm>
#include <cstring>

namespace
{
void Append(std::vector<BYTE>& out, const BYTE* bytes, std::size_t count)
{
    out.insert(out.end(), bytes, bytes + count);
}

// Two bytes, low byte first, as ReadLength expects: 2048 (0x0800) becomes 00 08. Higher bits would
// be lost, so the length must stay below 65536.
void AppendLength(std::vector<BYTE>& out, UINT length)
{
    out.push_back(static_cast<BYTE>(length));
    out.push_back(static_cast<BYTE>(length >> 8));
}

bool IsAllZero(const BYTE* bytes, std::size_t count)
{
    return std::all_of(bytes, bytes + count, [](BYTE b) { return b == 0; });
}

/// The pair holds neither the address nor Mode 1's intermediate bytes: a sector whose address
/// is not that of its position, or whose intermediate bytes are not zero, must be stored whole.
bool RebuildsExactly(const BYTE* raw, int sectorClass, DWORD frame)
{
    BYTE header[SUBHEADER_OFFSET];
    WriteAddress(header, frame);
    // Only the three address bytes are compared; the rest of `header` is not relied on here.
    if (std::memcmp(header + HEADER_OFFSET, raw + HEADER_OFFSET, 3) != 0)
        return false;
    return sectorClass != SECTOR_MODE1 ||
           IsAllZero(raw + INTERMEDIATE_OFFSET_MODE1, INTERMEDIATE_SIZE_MODE1);
}

// Leaves `length` as it was when the source gives fewer than two bytes. The result can be anything
// up to 65535, so the caller checks it before using it as a size.
bool ReadLength(CByteSource& mode, UINT& length)
{
    BYTE bytes[2];
    if (mode.Read(bytes, 2) != 2)
        return false;
    length = bytes[0] | (bytes[1] << 8);
    return true;
}
} // namespace

SectorRecord EncodeSector(const BYTE* raw, DWORD frame, const std::function<bool()>& removeZeros,
                          CCdSector& sector, std::vector<BYTE>& data, std::vector<BYTE>& mode)
{
    SectorRecord record;
    sector.Load(raw);
    int sectorClass = sector.GetClass();
    // A class with a mode byte has its sync and header written by the decoder rather than stored,
    // so the sector must pass this test before those bytes are dropped.
    if (SECTOR_CLASSES[sectorClass].modeByte != 0 && !RebuildsExactly(raw, sectorClass, frame))
    {
        sectorClass = SECTOR_RAW;
        record.demoted = true;
    }
    // Looked up after the demotion above, so that offsets, payload length and the fields below are
    // those of the class stored.
    const SectorClassInfo& info = SECTOR_CLASSES[sectorClass];
    BYTE flags = 0;
    UINT length = 0;
    if (sectorClass != SECTOR_ZERO)
    {
        const BYTE* payload = raw + info.payloadOffset;
        length = info.payloadLength;
        // An empty function counts as no. The call is made once here, before the loop, and not for
        // each byte.
        if (removeZeros && removeZeros())
        {
            // The decoder clears the sector first, so zeros cut from the end come back by
            // themselves. A 2048-byte payload ending in 48 zeros shrinks to 2000; one of zeros
            // alone shrinks to 0, which is a valid stored length.
            while (length != 0 && payload[length - 1] == 0)
                --length;
        }
        Append(data, payload, length);
        if (length != info.payloadLength)
            flags |= FLAG_LENGTH;
    }
    if (info.Regenerated())
    {
        // EDC and parity go into the record only where they differ from what the decoder would
        // compute; otherwise their absence tells it to regenerate them.
        const FieldCheck check = CheckRegeneratedFields(raw, sectorClass);
        flags |= (check.edcDiffers ? FLAG_EDC : 0) | (check.eccDiffers ? FLAG_ECC : 0);
    }

    record.sectorClass = static_cast<BYTE>(sectorClass);
    // The class takes the low three bits and the flags the bits above: class 1 with the EDC and
    // length flags is 1 | (5 << 3) = 41.
    record.modeByte = static_cast<BYTE>(sectorClass | (flags << FLAG_SHIFT));
    mode.push_back(record.modeByte);
    // From here on the order of the appends is the record format: length, subheader, EDC, parity.
    // The flags in the mode byte and the class tell the decoder which of them follow.
    if (flags & FLAG_LENGTH)
        AppendLength(mode, length);
    if (info.hasSubheader)
        Append(mode, raw + SUBHEADER_OFFSET, SUBHEADER_SIZE);
    if (flags & FLAG_EDC)
        Append(mode, raw + info.edcOffset, EDC_SIZE);
    if (flags & FLAG_ECC)
        Append(mode, raw + ECC_OFFSET, ECC_SIZE);
    return record;
}

// The count is not checked here, but Decode refuses 0 and anything from a full sector up. A tail
// of 1000 bytes gives the record 26 E8 03 in hexadecimal.
void EncodeTail(const BYTE* raw, UINT count, std::vector<BYTE>& data, std::vector<BYTE>& mode)
{
    Append(data, raw, count);
    mode.push_back(MODE_BYTE_TAIL);
    AppendLength(mode, count);
}

// Skips by reading into a scratch buffer, for sources with no cheaper way: 10000 bytes take reads
// of 4096, 4096 and 1808. A short read ends the loop, and the return value tells how far it got.
UINT CByteSource::Skip(UINT count)
{
    BYTE scratch[4096];
    UINT done = 0;
    while (done < count)
    {
        const UINT want = std::min<UINT>(count - done, sizeof scratch);
        const UINT got = Read(scratch, want);
        done += got;
        if (got != want)
            break;
    }
    return done;
}

CFileSource::CFileSource(CFile& file, std::size_t blockSize) : m_file(file), m_buffer(blockSize) {}

// Overwrites the whole buffer, so it may be called only once everything in it has been handed out.
bool CFileSource::Fill()
{
    m_begin = 0;
    m_end = m_file.Read(m_buffer.data(), static_cast<UINT>(m_buffer.size()));
    return m_end != 0;
}

UINT CFileSource::Read(void* buffer, UINT count)
{
    return Take(static_cast<BYTE*>(buffer), count);
}

// Serves Read and, with a null `out`, Skip; a skip still reads the file through the buffer.
// Requests may span several blocks.
UINT CFileSource::Take(BYTE* out, UINT count)
{
    UINT done = 0;
    while (done < count)
    {
        // Bytes already buffered are still handed out after a failure, but no new read is tried on
        // a failed file.
        if (m_begin == m_end && (m_file.HasFailed() || !Fill()))
            break;
        const std::size_t n = std::min<std::size_t>(count - done, m_end - m_begin);
        if (out)
            std::memcpy(out + done, m_buffer.data() + m_begin, n);
        m_begin += n;
        done += static_cast<UINT>(n);
    }
    // Counts what was handed out, not what was read from the file: taking one byte after a fill of
    // 4096 adds 1.
    m_consumed += done;
    return done;
}

bool CFileSource::AtEnd()
{
    // A byte found by reading ahead stays in the buffer for the next Read and is not counted as
    // consumed. The second failure test keeps a failed read from passing as the end, so false can
    // mean either more bytes or a failure.
    return m_begin == m_end && !m_file.HasFailed() && !Fill() && !m_file.HasFailed();
}

UINT CSpanSource::Read(void* buffer, UINT count)
{
    // `m_at` never passes `m_count`, so the subtraction cannot wrap.
    const UINT n = static_cast<UINT>(std::min<std::size_t>(count, m_count - m_at));
    if (n != 0)
        std::memcpy(buffer, m_bytes + m_at, n);
    m_at += n;
    return n;
}

UINT CSpanSource::Skip(UINT count)
{
    const UINT n = static_cast<UINT>(std::min<std::size_t>(count, m_count - m_at));
    m_at += n;
    return n;
}

UINT CLengthSource::Skip(UINT count)
{
    // Compared in 64 bits because the length can exceed a UINT; the result is at most `count`, so
    // it fits one.
    const UINT n = static_cast<UINT>(std::min<ULONGLONG>(count, m_length - m_consumed));
    m_consumed += n;
    return n;
}

namespace
{
/// Copies `count` bytes from `source` to `out`, or passes over them when `out` is null.
bool Take(CByteSource& source, BYTE* out, UINT count)
{
    return (out ? source.Read(out, count) : source.Skip(count)) == count;
}

/// DecodeRecord, or with no `sector` WalkRecord: one reading of the format for both.
RecordResult Decode(CByteSource& mode, CByteSource& data, DWORD frame, BYTE* sector,
                    DecodedRecord& record)
{
    record = DecodedRecord{};
    // References into `record`: whatever was read before a check fails stays there, for
    // DescribeDamage to quote. `count` remains 0 unless the record is complete.
    UINT& length = record.length;
    BYTE& modeByte = record.modeByte;
    const auto at = [sector](std::size_t offset) { return sector ? sector + offset : nullptr; };
    if (mode.Read(&modeByte, 1) != 1)
        return RecordResult::ModeCut;
    // Clears what the record leaves out: trimmed zeros, intermediate bytes and the whole of a zero
    // sector.
    if (sector)
        std::memset(sector, 0, SECTOR_SIZE);

    // Tested before the class is taken out, since this value is class 6 with the length flag and
    // would otherwise be read as an unknown class.
    if (modeByte == MODE_BYTE_TAIL)
    {
        if (!ReadLength(mode, length))
            return RecordResult::ModeCut;
        // Checked before the copy, which would otherwise overrun the sector buffer with a length
        // of up to 65535.
        if (length == 0 || length >= SECTOR_SIZE)
            return RecordResult::BadTail;
        if (!Take(data, sector, length))
            return RecordResult::DataShort;
        record.count = length;
        return RecordResult::Tail;
    }

    // Classes 6 and 7 are never written: they read nothing more and give a bare Mode 2 sector.
    const int sectorClass = modeByte & MODE_CLASS_MASK;
    const bool known = sectorClass < static_cast<int>(SECTOR_CLASS_COUNT);
    const BYTE flags = static_cast<BYTE>(modeByte >> FLAG_SHIFT);
    // The substitute for unknown classes avoids indexing past the end of the class table.
    const SectorClassInfo info =
        known ? SECTOR_CLASSES[sectorClass] : SectorClassInfo{0, 0, 0, false, false, 2};

    if (sectorClass != SECTOR_ZERO && known)
    {
        length = info.payloadLength;
        if ((flags & FLAG_LENGTH) && !ReadLength(mode, length))
            return RecordResult::ModeCut;
        // The length comes from the file, so it must be bounded before the payload is copied to
        // its place in the sector.
        if (length > info.payloadLength)
            return RecordResult::LengthTooLarge;
        if (!Take(data, at(info.payloadOffset), length))
            return RecordResult::DataShort;
    }
    if (info.hasSubheader)
    {
        if (!Take(mode, at(SUBHEADER_OFFSET), SUBHEADER_SIZE))
            return RecordResult::ModeCut;
        // The record holds one copy of the subheader; the second is made from it before the
        // regeneration below.
        if (sector)
            std::memcpy(sector + SUBHEADER_COPY_OFFSET, sector + SUBHEADER_OFFSET, SUBHEADER_SIZE);
    }
    if (info.modeByte != 0)
    {
        const bool edcStored = (flags & FLAG_EDC) && info.Regenerated();
        const bool eccStored = (flags & FLAG_ECC) && info.hasEcc;
        if (sector)
        {
            std::memcpy(sector, SYNC_PATTERN.data(), SYNC_SIZE);
            WriteAddress(sector, frame);
            sector[MODE_BYTE_OFFSET] = info.modeByte;
            // Skipped only when both fields are stored, since both are then overwritten. With one
            // stored, the other still has to be computed.
            if (known && !(edcStored && eccStored))
                RegenerateSector(sector, sectorClass);
            // Form 1 parity is computed over a zero header: put the header back.
            WriteAddress(sector, frame);
            sector[MODE_BYTE_OFFSET] = info.modeByte;
        }
        // Stored fields are read after the regeneration so that they replace the computed values.
        // While walking, they are passed over to reach the next record.
        if (edcStored && !Take(mode, at(info.edcOffset), EDC_SIZE))
            return RecordResult::ModeCut;
        if (eccStored && !Take(mode, at(ECC_OFFSET), ECC_SIZE))
            return RecordResult::ModeCut;
    }
    record.count = SECTOR_SIZE;
    return RecordResult::Sector;
}

} // namespace

RecordResult DecodeRecord(CByteSource& mode, CByteSource& data, DWORD frame, BYTE* sector,
                          DecodedRecord& record)
{
    return Decode(mode, data, frame, sector, record);
}

RecordResult WalkRecord(CByteSource& mode, CByteSource& data, DecodedRecord& record)
{
    return Decode(mode, data, 0, nullptr, record);
}

CString DescribeDamage(RecordResult result, const DecodedRecord& record, ULONGLONG recordStart,
                       ULONGLONG modeConsumed, ULONGLONG dataConsumed, const CString& modePath,
                       const CString& dataPath)
{
    const auto start = static_cast<unsigned long long>(recordStart);
    CString text;
    switch (result)
    {
    case RecordResult::ModeCut:
        text.Format("The mode file %s ends in the middle of a record (%llu bytes); the pair is "
                    "damaged.",
                    Quoted(modePath).c_str(), static_cast<unsigned long long>(modeConsumed));
        break;
    case RecordResult::DataShort:
        text.Format("The data file %s is shorter (%llu bytes) than the records of the mode file "
                    "need; the pair is damaged or does not belong together.",
                    Quoted(dataPath).c_str(), static_cast<unsigned long long>(dataConsumed));
        break;
    case RecordResult::LengthTooLarge:
        // This result arises only for a class in the table, so the index below is valid.
        text.Format(
            "The mode file %s has a record at byte %llu with a stored length of %u bytes, "
            "more than its class holds (%u); the pair is damaged.",
            Quoted(modePath).c_str(), start, record.length,
            static_cast<unsigned>(SECTOR_CLASSES[record.modeByte & MODE_CLASS_MASK].payloadLength));
        break;
    default:
        text.Format("The mode file %s has a partial-sector record at byte %llu that is not a "
                    "valid last record (length %u); the pair is damaged.",
                    Quoted(modePath).c_str(), start, record.length);
        break;
    }
    return text;
}

CString DescribeTailNotLast(const CString& modePath, ULONGLONG recordStart)
{
    CString text;
    text.Format("The mode file %s has a partial-sector record at byte %llu that is not the last "
                "record; the pair is damaged.",
                Quoted(modePath).c_str(), static_cast<unsigned long long>(recordStart));
    return text;
}

CString DescribeUnusedData(const CString& dataPath, ULONGLONG unused)
{
    CString text;
    text.Format("The data file %s has %llu bytes that no record of the mode file uses; the pair "
                "is damaged or does not belong together.",
                Quoted(dataPath).c_str(), static_cast<unsigned long long>(unused));
    return text;
}
