#pragma once

// Turns fuzzer bytes into a raw image, so that mutations land on what the engine tells apart:
// sync or not, mode bytes 0/1/2/other, right and wrong addresses, intact and damaged EDC and
// parity, trailing zeros, subheader copies that agree or not, and a partial last sector.
//
// Per sector, a control byte c:
//   c & 7        0 zero, 1 Mode 1, 2 Mode 2 formless, 3 Form 1, 4 Form 2, 5 no sync,
//                6 sync with a mode byte from the input, 7 all 2352 bytes from the input
//   (c >> 3) & 3 payload: 0 zeros, 1 an input prefix then zeros, 2 one repeated byte with a
//                zero end, 3 all from the input
//   c & 0x20     EDC and parity made intact (classes 1-4)
//   c & 0x40     a wrong address: a frame offset, or three header bytes from the input
//   c & 0x80     a damage byte follows: a flipped byte in the EDC, P or Q field or anywhere,
//                nonzero Mode 1 intermediate bytes, and/or the image ends inside this sector

#include "sector/cd_sector.h"
#include "sector/edc_ecc.h"
#include "split/split_job.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

/// Reads the fuzzer's bytes front to back; zeros once they run out.
class CInputReader
{
public:
    CInputReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_pos >= m_size; }
    std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t Word()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::uint32_t Dword()
    {
        const std::uint32_t low = Word();
        return low | (static_cast<std::uint32_t>(Word()) << 16);
    }
    void Take(std::uint8_t* out, std::size_t count)
    {
        const std::size_t n = std::min(count, m_size - std::min(m_pos, m_size));
        std::memcpy(out, m_data + m_pos, n);
        std::memset(out + n, 0, count - n);
        m_pos += n;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

namespace image_recipe
{
// Enough sectors for several 17-sector steps; more only slows the fuzzer down.
constexpr std::size_t MAX_SECTORS = 64;

inline void FillPayload(CInputReader& in, std::uint8_t* region, std::size_t length, int fill)
{
    switch (fill)
    {
    case 1:
    {
        const std::size_t prefix = in.Word() % (length + 1);
        in.Take(region, prefix);
        break;
    }
    case 2:
    {
        std::memset(region, in.Byte(), length);
        const std::size_t zeros = std::min<std::size_t>(in.Byte(), length);
        std::memset(region + length - zeros, 0, zeros);
        break;
    }
    case 3:
        in.Take(region, length);
        break;
    default:
        break;
    }
}

/// Appends one sector (or a partial last one) to `image`; false once the image is complete.
inline bool AppendSector(CInputReader& in, std::vector<std::uint8_t>& image, DWORD frame)
{
    const std::uint8_t c = in.Byte();
    const int kind = c & 7;
    std::uint8_t s[SECTOR_SIZE] = {};

    BYTE header[3];
    BYTE address[SUBHEADER_OFFSET];
    WriteAddress(address, frame);
    std::memcpy(header, address + HEADER_OFFSET, 3);
    if (c & 0x40)
    {
        const std::uint8_t how = in.Byte();
        if (how & 0x80)
            in.Take(header, 3);
        else
        {
            WriteAddress(address, frame + 1 + how);
            std::memcpy(header, address + HEADER_OFFSET, 3);
        }
    }

    if (kind == 7)
        in.Take(s, SECTOR_SIZE);
    else if (kind == 5)
        FillPayload(in, s, SECTOR_SIZE, (c >> 3) & 3);
    else if (kind != 0)
    {
        std::memcpy(s, SYNC_PATTERN.data(), SYNC_SIZE);
        std::memcpy(s + HEADER_OFFSET, header, 3);
        if (kind == 6)
        {
            s[MODE_BYTE_OFFSET] = in.Byte();
            FillPayload(in, s + SUBHEADER_OFFSET, SECTOR_SIZE - SUBHEADER_OFFSET, (c >> 3) & 3);
        }
        else
        {
            s[MODE_BYTE_OFFSET] = kind == SECTOR_MODE1 ? 1 : 2;
            if (kind == SECTOR_MODE2)
            {
                in.Take(s + SUBHEADER_OFFSET, 2 * SUBHEADER_SIZE);
                if (std::memcmp(s + SUBHEADER_OFFSET, s + SUBHEADER_COPY_OFFSET, SUBHEADER_SIZE) ==
                    0)
                    s[SUBHEADER_COPY_OFFSET] ^= 1;
            }
            else if (kind != SECTOR_MODE1)
            {
                in.Take(s + SUBHEADER_OFFSET, SUBHEADER_SIZE);
                s[SUBMODE_OFFSET] = kind == SECTOR_MODE2_FORM2
                                        ? (s[SUBMODE_OFFSET] | SUBMODE_FORM2)
                                        : (s[SUBMODE_OFFSET] & ~SUBMODE_FORM2);
                std::memcpy(s + SUBHEADER_COPY_OFFSET, s + SUBHEADER_OFFSET, SUBHEADER_SIZE);
            }
            const SectorClassInfo layout = SECTOR_CLASSES[kind];
            FillPayload(in, s + layout.payloadOffset, layout.payloadLength, (c >> 3) & 3);
            if (c & 0x20)
            {
                RegenerateSector(s, kind);
                // Form 1 regeneration zeroes the header: put the (maybe wrong) address back.
                std::memcpy(s + HEADER_OFFSET, header, 3);
                s[MODE_BYTE_OFFSET] = kind == SECTOR_MODE1 ? 1 : 2;
            }
        }
    }

    std::size_t length = SECTOR_SIZE;
    if (c & 0x80)
    {
        const std::uint8_t damage = in.Byte();
        std::size_t at;
        switch (damage & 3)
        {
        case 0:
            // Kinds without an EDC (and kinds 6 and 7, beyond the table) aim at Mode 1's.
            at = (static_cast<std::size_t>(kind) < SECTOR_CLASS_COUNT &&
                          SECTOR_CLASSES[kind].edcOffset != 0
                      ? SECTOR_CLASSES[kind].edcOffset
                      : EDC_OFFSET_MODE1) +
                 (damage >> 6);
            break;
        case 1:
            at = ECC_OFFSET + (damage >> 2) % ECC_P_SIZE;
            break;
        case 2:
            at = ECC_OFFSET + ECC_P_SIZE + (damage >> 2) % ECC_Q_SIZE;
            break;
        default:
            at = in.Word() % SECTOR_SIZE;
            break;
        }
        s[at] ^= in.Byte() | 1;
        if (damage & 4)
            s[INTERMEDIATE_OFFSET_MODE1 + (damage >> 5)] |= 1;
        if (damage & 8)
            length = in.Word() % SECTOR_SIZE;
    }
    image.insert(image.end(), s, s + length);
    return length == SECTOR_SIZE;
}

/// The whole image the input describes; an input that ends early gives fewer sectors.
inline std::vector<std::uint8_t> BuildImage(CInputReader& in)
{
    std::vector<std::uint8_t> image;
    for (DWORD index = 0; index < MAX_SECTORS && !in.AtEnd(); ++index)
    {
        if (!AppendSector(in, image, FIRST_FRAME + index))
            break;
    }
    return image;
}
} // namespace image_recipe
