/*
 * Sorts a raw sector into a class and cuts out the bytes to store for it. Load copies and
 * classifies the sector, which sets the offset and length that GetPayload then reads. The free
 * functions write a frame number as a BCD header address.
 */
#include "sector/cd_sector.h"

#include <cstring>

CCdSector::CCdSector()
{
    std::memset(m_raw, 0, sizeof m_raw);
    std::memset(m_payload, 0, sizeof m_payload);
}

void CCdSector::Load(const std::uint8_t* raw)
{
    std::memcpy(m_raw, raw, SECTOR_SIZE);
    Classify();
}

// Looks only at sync, mode byte and subheader; EDC and parity are not compared, so the class does
// not show that they match the data.
void CCdSector::Classify()
{
    std::uint8_t sectorClass;
    if (std::memcmp(m_raw, SYNC_PATTERN.data(), SYNC_SIZE) != 0)
    {
        // The payload buffer's first 2352 bytes serve as the zero block.
        std::memset(m_payload, 0, SECTOR_SIZE);
        sectorClass = std::memcmp(m_raw, m_payload, SECTOR_SIZE) == 0 ? SECTOR_ZERO : SECTOR_RAW;
    }
    else if (m_raw[MODE_BYTE_OFFSET] == 1)
    {
        sectorClass = SECTOR_MODE1;
    }
    else if (m_raw[MODE_BYTE_OFFSET] == 2)
    {
        if (std::memcmp(m_raw + SUBHEADER_OFFSET, m_raw + SUBHEADER_COPY_OFFSET, SUBHEADER_SIZE) !=
            0)
            sectorClass = SECTOR_MODE2;
        else if (m_raw[SUBMODE_OFFSET] & SUBMODE_FORM2)
            sectorClass = SECTOR_MODE2_FORM2;
        else
            sectorClass = SECTOR_MODE2_FORM1;
    }
    else
    {
        // Mode 0 and unknown modes: stored whole, which is exact for any sector.
        sectorClass = SECTOR_RAW;
    }
    m_class = sectorClass;
    m_payloadOffset = SECTOR_CLASSES[sectorClass].payloadOffset;
    m_payloadLength = SECTOR_CLASSES[sectorClass].payloadLength;
}

const std::uint8_t* CCdSector::GetPayload()
{
    std::memcpy(m_payload, m_raw + m_payloadOffset, m_payloadLength);
    std::memset(m_payload + m_payloadLength, 0, PAYLOAD_BUFFER_SIZE - m_payloadLength);
    return m_payload;
}

std::uint8_t ToBcd(std::uint32_t v)
{
    v %= 256;
    // Two digits hold up to 99; 100 gives 0xA0.
    return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

void WriteAddress(std::uint8_t* sector, std::uint32_t frame)
{
    // There are 75 frames a second and 4500 a minute: frame 4649 gives 01:01:74.
    sector[HEADER_OFFSET] = ToBcd(frame / 4500);
    sector[HEADER_OFFSET + 1] = ToBcd((frame / 75) % 60);
    sector[HEADER_OFFSET + 2] = ToBcd(frame % 75);
}
