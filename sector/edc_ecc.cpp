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

// Every byte times a code word's two parity coefficients, the first product in the low byte and
// the second in the high: PRODUCTS[k][d] = d * a_k | (d * b_k) << 8 in GF(2^8), from the
// coefficients' logarithms. One lookup per data byte gives both parity contributions.
template <std::size_t DataCount>
constexpr std::array<std::array<std::uint16_t, 256>, DataCount> MakeProducts(
    const std::array<std::uint8_t, DataCount>& logA,
    const std::array<std::uint8_t, DataCount>& logB)
{
    std::array<std::array<std::uint16_t, 256>, DataCount> table{};
    for (std::size_t k = 0; k < DataCount; ++k)
    {
        for (unsigned d = 1; d < 256; ++d)
        {
            const unsigned logD = LOG_TABLE[d];
            table[k][d] = static_cast<std::uint16_t>(EXP_TABLE[(logD + logA[k]) % 255] |
                                                     (EXP_TABLE[(logD + logB[k]) % 255] << 8));
        }
    }
    return table;
}
constexpr auto P_PRODUCTS = MakeProducts(A_P, B_P);
constexpr auto Q_PRODUCTS = MakeProducts(A_Q, B_Q);
static_assert(P_PRODUCTS[0][1] == (EXP_TABLE[A_P[0]] | EXP_TABLE[B_P[0]] << 8));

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
    // Column m holds bytes m, m + 86, ... m + 86 * 23; its parity goes to P0[m] and P1[m].
    for (std::size_t m = 0; m < P_COLUMNS; ++m)
    {
        std::uint16_t parity = 0;
        for (std::size_t j = 0; j < P_DATA_COUNT; ++j)
            parity ^= P_PRODUCTS[j][s[m + P_COLUMNS * j]];
        s[P_BLOCK + m] = static_cast<std::uint8_t>(parity);
        s[P_BLOCK + P_COLUMNS + m] = static_cast<std::uint8_t>(parity >> 8);
    }
}

void ComputeEccQ(std::uint8_t* s)
{
    // Diagonal 2i + odd holds bytes (88k + 86i) mod 2236 + odd for k = 0..42; its parity goes to
    // Q0[2i + odd] and Q1[2i + odd].
    for (std::size_t i = 0; i < Q_DIAGONALS / 2; ++i)
    {
        for (std::size_t odd = 0; odd < 2; ++odd)
        {
            std::uint16_t parity = 0;
            std::size_t index = 86 * i + odd;
            for (std::size_t k = 0; k < Q_DATA_COUNT; ++k)
            {
                parity ^= Q_PRODUCTS[k][s[index]];
                index += 88;
                if (index >= Q_SPAN)
                    index -= Q_SPAN;
            }
            s[Q_BLOCK + 2 * i + odd] = static_cast<std::uint8_t>(parity);
            s[Q_BLOCK + Q_DIAGONALS + 2 * i + odd] = static_cast<std::uint8_t>(parity >> 8);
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
