#include "split/mode_record.h"

#include "sector/edc_ecc.h"

#include <algorithm>
#include <cstring>

namespace
{
void Append(std::vector<BYTE>& out, const BYTE* bytes, std::size_t count)
{
    out.insert(out.end(), bytes, bytes + count);
}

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
    if (std::memcmp(header + HEADER_OFFSET, raw + HEADER_OFFSET, 3) != 0)
        return false;
    return sectorClass != SECTOR_MODE1 ||
           IsAllZero(raw + INTERMEDIATE_OFFSET_MODE1, INTERMEDIATE_SIZE_MODE1);
}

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
    if (SECTOR_CLASSES[sectorClass].modeByte != 0 && !RebuildsExactly(raw, sectorClass, frame))
    {
        sectorClass = SECTOR_RAW;
        record.demoted = true;
    }
    const SectorClassInfo& info = SECTOR_CLASSES[sectorClass];
    BYTE flags = 0;
    UINT length = 0;
    if (sectorClass != SECTOR_ZERO)
    {
        const BYTE* payload = raw + info.payloadOffset;
        length = info.payloadLength;
        if (removeZeros && removeZeros())
        {
            while (length != 0 && payload[length - 1] == 0)
                --length;
        }
        Append(data, payload, length);
        if (length != info.payloadLength)
            flags |= FLAG_LENGTH;
    }
    if (info.Regenerated())
    {
        BYTE copy[SECTOR_SIZE];
        std::memcpy(copy, raw, SECTOR_SIZE);
        RegenerateSector(copy, sectorClass);
        if (std::memcmp(copy + info.edcOffset, raw + info.edcOffset, EDC_SIZE) != 0)
            flags |= FLAG_EDC;
        if (info.hasEcc && std::memcmp(copy + ECC_OFFSET, raw + ECC_OFFSET, ECC_SIZE) != 0)
            flags |= FLAG_ECC;
    }

    record.sectorClass = static_cast<BYTE>(sectorClass);
    record.modeByte = static_cast<BYTE>(sectorClass | (flags << FLAG_SHIFT));
    mode.push_back(record.modeByte);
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

void EncodeTail(const BYTE* raw, UINT count, std::vector<BYTE>& data, std::vector<BYTE>& mode)
{
    Append(data, raw, count);
    mode.push_back(MODE_BYTE_TAIL);
    AppendLength(mode, count);
}

CFileSource::CFileSource(CFile& file, std::size_t blockSize) : m_file(file), m_buffer(blockSize) {}

bool CFileSource::Fill()
{
    m_begin = 0;
    m_end = m_file.Read(m_buffer.data(), static_cast<UINT>(m_buffer.size()));
    return m_end != 0;
}

UINT CFileSource::Read(void* buffer, UINT count)
{
    auto* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    while (done < count)
    {
        if (m_begin == m_end && (m_file.HasFailed() || !Fill()))
            break;
        const std::size_t n = std::min<std::size_t>(count - done, m_end - m_begin);
        std::memcpy(out + done, m_buffer.data() + m_begin, n);
        m_begin += n;
        done += static_cast<UINT>(n);
    }
    m_consumed += done;
    return done;
}

bool CFileSource::AtEnd()
{
    return m_begin == m_end && !m_file.HasFailed() && !Fill() && !m_file.HasFailed();
}

RecordResult DecodeRecord(CByteSource& mode, CByteSource& data, DWORD frame, BYTE* sector,
                          DecodedRecord& record)
{
    record = DecodedRecord{};
    UINT& length = record.length;
    BYTE& modeByte = record.modeByte;
    if (mode.Read(&modeByte, 1) != 1)
        return RecordResult::ModeCut;
    std::memset(sector, 0, SECTOR_SIZE);

    if (modeByte == MODE_BYTE_TAIL)
    {
        if (!ReadLength(mode, length))
            return RecordResult::ModeCut;
        if (length == 0 || length >= SECTOR_SIZE)
            return RecordResult::BadTail;
        if (data.Read(sector, length) != length)
            return RecordResult::DataShort;
        record.count = length;
        return RecordResult::Tail;
    }

    // Classes 6 and 7 are never written: they read nothing more and give a bare Mode 2 sector.
    const int sectorClass = modeByte & MODE_CLASS_MASK;
    const bool known = sectorClass < static_cast<int>(SECTOR_CLASS_COUNT);
    const BYTE flags = static_cast<BYTE>(modeByte >> FLAG_SHIFT);
    const SectorClassInfo info =
        known ? SECTOR_CLASSES[sectorClass] : SectorClassInfo{0, 0, 0, false, false, 2};

    if (sectorClass != SECTOR_ZERO && known)
    {
        length = info.payloadLength;
        if ((flags & FLAG_LENGTH) && !ReadLength(mode, length))
            return RecordResult::ModeCut;
        if (length > info.payloadLength)
            return RecordResult::LengthTooLarge;
        if (data.Read(sector + info.payloadOffset, length) != length)
            return RecordResult::DataShort;
    }
    if (info.hasSubheader)
    {
        if (mode.Read(sector + SUBHEADER_OFFSET, SUBHEADER_SIZE) != SUBHEADER_SIZE)
            return RecordResult::ModeCut;
        std::memcpy(sector + SUBHEADER_COPY_OFFSET, sector + SUBHEADER_OFFSET, SUBHEADER_SIZE);
    }
    if (info.modeByte != 0)
    {
        std::memcpy(sector, SYNC_PATTERN.data(), SYNC_SIZE);
        WriteAddress(sector, frame);
        sector[MODE_BYTE_OFFSET] = info.modeByte;
        const bool edcStored = (flags & FLAG_EDC) && info.Regenerated();
        const bool eccStored = (flags & FLAG_ECC) && info.hasEcc;
        if (known && !(edcStored && eccStored))
            RegenerateSector(sector, sectorClass);
        // Form 1 parity is computed over a zero header: put the header back.
        WriteAddress(sector, frame);
        sector[MODE_BYTE_OFFSET] = info.modeByte;
        if (edcStored && mode.Read(sector + info.edcOffset, EDC_SIZE) != EDC_SIZE)
            return RecordResult::ModeCut;
        if (eccStored && mode.Read(sector + ECC_OFFSET, ECC_SIZE) != ECC_SIZE)
            return RecordResult::ModeCut;
    }
    record.count = SECTOR_SIZE;
    return RecordResult::Sector;
}
