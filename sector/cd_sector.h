#pragma once

// One raw CD sector (2352 bytes, ECMA-130; Mode 2 Form 1/Form 2 as in the CD-ROM XA extension)
// and its class: which bytes are payload and which follow from the rest.

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t SECTOR_SIZE = 2352;
constexpr std::size_t PAYLOAD_BUFFER_SIZE = 2368;

// Sector classes, as stored in the low three bits of every mode record.
constexpr std::uint8_t SECTOR_ZERO = 0;
constexpr std::uint8_t SECTOR_MODE1 = 1;
constexpr std::uint8_t SECTOR_MODE2 = 2;
constexpr std::uint8_t SECTOR_MODE2_FORM1 = 3;
constexpr std::uint8_t SECTOR_MODE2_FORM2 = 4;
constexpr std::uint8_t SECTOR_RAW = 5;
constexpr std::size_t SECTOR_CLASS_COUNT = 6;

// Byte positions, counted from the first sync byte.
constexpr std::size_t SYNC_SIZE = 12;
constexpr std::size_t HEADER_OFFSET = 12; ///< minute, second, frame (BCD), mode byte
constexpr std::size_t MODE_BYTE_OFFSET = 15;
constexpr std::size_t SUBHEADER_OFFSET = 16;
constexpr std::size_t SUBHEADER_COPY_OFFSET = 20;
constexpr std::size_t SUBHEADER_SIZE = 4;
constexpr std::size_t SUBMODE_OFFSET = 18;
constexpr std::uint8_t SUBMODE_FORM2 = 0x20;
constexpr std::size_t EDC_SIZE = 4;
constexpr std::size_t EDC_OFFSET_MODE1 = 2064;
constexpr std::size_t INTERMEDIATE_OFFSET_MODE1 = 2068;
constexpr std::size_t INTERMEDIATE_SIZE_MODE1 = 8;
constexpr std::size_t EDC_OFFSET_FORM1 = 2072;
constexpr std::size_t EDC_OFFSET_FORM2 = 2348;
constexpr std::size_t ECC_OFFSET = 2076; ///< P block (172 bytes), then Q block (104 bytes)
constexpr std::size_t ECC_P_SIZE = 172;
constexpr std::size_t ECC_Q_SIZE = 104;
constexpr std::size_t ECC_SIZE = ECC_P_SIZE + ECC_Q_SIZE;

constexpr std::array<std::uint8_t, SYNC_SIZE> SYNC_PATTERN = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

/// Everything the codec and the pair know about a sector class, in one place.
struct SectorClassInfo
{
    std::uint8_t payloadOffset;  ///< where the stored payload starts in the raw sector
    std::uint16_t payloadLength; ///< how many bytes of it are stored
    std::uint16_t edcOffset;     ///< where the EDC lies; 0: the class has none
    bool hasEcc;                 ///< P/Q parity at ECC_OFFSET
    bool hasSubheader;           ///< subheader at 16, its copy at 20
    std::uint8_t modeByte;       ///< header byte 15 of a rebuilt sector; 0: no sync, no header
    bool Regenerated() const { return edcOffset != 0; }
};
constexpr std::array<SectorClassInfo, SECTOR_CLASS_COUNT> SECTOR_CLASSES = {{
    {0, 2352, 0, false, false, 0},                // SECTOR_ZERO (nothing is stored for it)
    {16, 2048, EDC_OFFSET_MODE1, true, false, 1}, // SECTOR_MODE1
    {16, 2336, 0, false, false, 2},               // SECTOR_MODE2: both subheader copies stored
    {24, 2048, EDC_OFFSET_FORM1, true, true, 2},  // SECTOR_MODE2_FORM1
    {24, 2324, EDC_OFFSET_FORM2, false, true, 2}, // SECTOR_MODE2_FORM2
    {0, 2352, 0, false, false, 0},                // SECTOR_RAW
}};
static_assert(SECTOR_CLASSES.size() == SECTOR_CLASS_COUNT);
static_assert(SECTOR_CLASSES[SECTOR_MODE2_FORM1].payloadOffset +
                  SECTOR_CLASSES[SECTOR_MODE2_FORM1].payloadLength ==
              EDC_OFFSET_FORM1);
static_assert(SECTOR_CLASSES[SECTOR_MODE2_FORM2].payloadOffset +
                  SECTOR_CLASSES[SECTOR_MODE2_FORM2].payloadLength ==
              EDC_OFFSET_FORM2);

/// The address of an image's first sector: 00:02:00. Sector k of an image sits at frame 150 + k.
constexpr std::uint32_t FIRST_FRAME = 150;
/// Packed BCD of v mod 256, cut to a byte.
std::uint8_t ToBcd(std::uint32_t v);
/// Writes the address of frame `frame` (minute, second, frame in BCD) into header bytes 12-14.
void WriteAddress(std::uint8_t* sector, std::uint32_t frame);

class CCdSector
{
public:
    CCdSector();
    virtual ~CCdSector() = default;

    /// Copies 2352 bytes from `raw` and classifies them.
    void Load(const std::uint8_t* raw);
    /// Sets class, payload offset and payload length from the raw sector.
    void Classify();
    std::uint8_t GetClass() const { return m_class; }
    std::uint16_t GetPayloadLength() const { return m_payloadLength; }
    /// The payload copied into a 2368-byte buffer, zero after the payload; valid until the next
    /// call on this object.
    const std::uint8_t* GetPayload();

private:
    std::uint8_t m_class = 0;
    std::uint8_t m_payloadOffset = 0;
    std::uint16_t m_payloadLength = 0;
    std::uint8_t m_raw[SECTOR_SIZE];
    std::uint8_t m_payload[PAYLOAD_BUFFER_SIZE];
};
