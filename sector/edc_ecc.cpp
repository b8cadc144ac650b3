#include "sector/edc_ecc.h"

#include "sector/cd_sector.h"

#include <cstring>

using namespace edc_ecc;

namespace
{
// Offsets within the block that ComputeEccP/Q see, which starts at the header (sector byte 12).
constexpr std::size_t P_BLOCK = ECC_OFFSET - HEADER_OFFSET; // 2064
constexpr std::size_t Q_BLOCK = P_BLOCK + ECC_P_SIZE;       // 2236
constexpr std::size_t P_COLUMNS = ECC_P_SIZE / 2;           // 86
constexpr std::size_t Q_DIAGONALS = ECC_Q_SIZE / 2;         // 52
constexpr std::size_t Q_SPAN = Q_BLOCK;                     // bytes the Q diagonals cover
static_assert(P_COLUMNS * P_DATA_COUNT == P_BLOCK);
static_assert(Q_DIAGONALS * Q_DATA_COUNT == Q_SPAN);

// d * coefficient, the coefficient given by its logarithm; d is nonzero.
inline std::uint8_t Multiply(unsigned logD, unsigned logCoefficient)
{
    unsigned sum = logD + logCoefficient;
    if (sum >= 255)
        sum -= 255;
    return EXP_TABLE[sum];
}

void StoreEdc(std::uint8_t* sector, std::size_t first, std::size_t last, std::size_t at)
{
    const std::uint32_t edc = ComputeEdc(sector, first, last);
    sector[at] = static_cast<std::uint8_t>(edc);
    sector[at + 1] = static_cast<std::uint8_t>(edc >> 8);
    sector[at + 2] = static_cast<std::uint8_t>(edc >> 16);
    sector[at + 3] = static_cast<std::uint8_t>(edc >> 24);
}
} // namespace

std::uint32_t ComputeEdc(const std::uint8_t* buffer, std::size_t first, std::size_t last)
{
    std::uint32_t edc = 0;
    const std::uint8_t* p = buffer + first;
    std::size_t count = last + 1 - first;
    // The register takes the next four bytes least significant first; the other four only go
    // through their slices.
    for (; count >= 8; count -= 8, p += 8)
    {
        const std::uint32_t low =
            edc ^ (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
        edc = EDC_SLICES[7][low & 0xFF] ^ EDC_SLICES[6][(low >> 8) & 0xFF] ^
              EDC_SLICES[5][(low >> 16) & 0xFF] ^ EDC_SLICES[4][low >> 24] ^ EDC_SLICES[3][p[4]] ^
              EDC_SLICES[2][p[5]] ^ EDC_SLICES[1][p[6]] ^ EDC_SLICES[0][p[7]];
    }
    for (; count != 0; --count, ++p)
        edc = (edc >> 8) ^ EDC_TABLE[(edc ^ *p) & 0xFF];
    return edc;
}

void ComputeEccP(std::uint8_t* s)
{
    std::memset(s + P_BLOCK, 0, ECC_P_SIZE);
    std::uint8_t* p0 = s + P_BLOCK;
    std::uint8_t* p1 = s + P_BLOCK + P_COLUMNS;
    for (std::size_t i = 0; i < P_COLUMNS / 2; ++i)
    {
        for (std::size_t j = 0; j < P_DATA_COUNT; ++j)
        {
            for (std::size_t m = 2 * i; m <= 2 * i + 1; ++m)
            {
                const std::uint8_t d = s[m + P_COLUMNS * j];
                if (d == 0)
                    continue;
                const unsigned logD = LOG_TABLE[d];
                p0[m] ^= Multiply(logD, A_P[j]);
                p1[m] ^= Multiply(logD, B_P[j]);
            }
        }
    }
}

void ComputeEccQ(std::uint8_t* s)
{
    std::memset(s + Q_BLOCK, 0, ECC_Q_SIZE);
    std::uint8_t* q0 = s + Q_BLOCK;
    std::uint8_t* q1 = s + Q_BLOCK + Q_DIAGONALS;
    for (std::size_t i = 0; i < Q_DIAGONALS / 2; ++i)
    {
        for (std::size_t k = 0; k < Q_DATA_COUNT; ++k)
        {
            const std::size_t even = (88 * k + 86 * i) % Q_SPAN;
            const std::size_t index[2] = {even, (even + 1) % Q_SPAN};
            for (std::size_t odd = 0; odd < 2; ++odd)
            {
                const std::uint8_t d = s[index[odd]];
                if (d == 0)
                    continue;
                const unsigned logD = LOG_TABLE[d];
                q0[2 * i + odd] ^= Multiply(logD, A_Q[k]);
                q1[2 * i + odd] ^= Multiply(logD, B_Q[k]);
            }
        }
    }
}

int RegenerateSector(std::uint8_t* sector, int sectorClass)
{
    std::memcpy(sector, SYNC_PATTERN.data(), SYNC_SIZE);
    switch (sectorClass)
    {
    case SECTOR_MODE1:
        StoreEdc(sector, 0, EDC_OFFSET_MODE1 - 1, EDC_OFFSET_MODE1);
        std::memset(sector + INTERMEDIATE_OFFSET_MODE1, 0, INTERMEDIATE_SIZE_MODE1);
        ComputeEccP(sector + HEADER_OFFSET);
        ComputeEccQ(sector + HEADER_OFFSET);
        return 0;
    case SECTOR_MODE2:
        return 0;
    case SECTOR_MODE2_FORM1:
        StoreEdc(sector, SUBHEADER_OFFSET, EDC_OFFSET_FORM1 - 1, EDC_OFFSET_FORM1);
        // Form 1 parity is defined over a zero header.
        std::memset(sector + HEADER_OFFSET, 0, SUBHEADER_OFFSET - HEADER_OFFSET);
        ComputeEccP(sector + HEADER_OFFSET);
        ComputeEccQ(sector + HEADER_OFFSET);
        return 0;
    case SECTOR_MODE2_FORM2:
        StoreEdc(sector, SUBHEADER_OFFSET, EDC_OFFSET_FORM2 - 1, EDC_OFFSET_FORM2);
        return 0;
    default:
        return sectorClass > SECTOR_MODE2_FORM2 ? -1 : 0;
    }
}
