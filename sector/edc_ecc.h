#pragma once

// EDC and Reed-Solomon P/Q parity of CD-ROM sectors (ECMA-130 section 14 and annex A; the
// CD-ROM XA extension uses the same codes for Mode 2 Form 1 and Form 2).

#include <array>
#include <cstddef>
#include <cstdint>

namespace edc_ecc
{
/// CRC-32/CD-ROM-EDC: polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), reflected
/// 0xD8018001, register starting at 0, no final inversion. Entry i is i shifted right eight
/// times, XORed with the polynomial whenever the bit shifted out is 1.
constexpr std::array<std::uint32_t, 256> MakeEdcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        std::uint32_t v = i;
        for (int bit = 0; bit < 8; ++bit)
            v = (v >> 1) ^ ((v & 1) ? 0xD8018001u : 0u);
        table[i] = v;
    }
    return table;
}

/// GF(2^8) with primitive polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D), generator alpha = 2:
/// EXP[i] = alpha^i for i < 255, EXP[255] = 0.
constexpr std::array<std::uint8_t, 256> MakeExpTable()
{
    std::array<std::uint8_t, 256> table{};
    unsigned v = 1;
    for (int i = 0; i < 255; ++i)
    {
        table[i] = static_cast<std::uint8_t>(v);
        v <<= 1;
        if (v & 0x100)
            v ^= 0x11D;
    }
    table[255] = 0;
    return table;
}

inline constexpr std::array<std::uint32_t, 256> EDC_TABLE = MakeEdcTable();

/// The EDC eight bytes a step ("slicing-by-8"): slice k gives what a byte does to the register
/// when k zero bytes follow it, SLICE[k][i] = (SLICE[k-1][i] >> 8) ^ EDC_TABLE[SLICE[k-1][i] &
/// 0xFF].
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeEdcSlices()
{
    std::array<std::array<std::uint32_t, 256>, 8> slices{};
    slices[0] = MakeEdcTable();
    for (std::size_t k = 1; k < slices.size(); ++k)
        for (std::size_t i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] >> 8) ^ slices[0][slices[k - 1][i] & 0xFF];
    return slices;
}
inline constexpr auto EDC_SLICES = MakeEdcSlices();
inline constexpr std::array<std::uint8_t, 256> EXP_TABLE = MakeExpTable();

/// LOG[EXP[i]] = i for i < 255; LOG[0] = 0 is never consulted (zero bytes are skipped).
constexpr std::array<std::uint8_t, 256> MakeLogTable()
{
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 255; ++i)
        table[EXP_TABLE[i]] = static_cast<std::uint8_t>(i);
    return table;
}
inline constexpr std::array<std::uint8_t, 256> LOG_TABLE = MakeLogTable();

/// Logarithms of the parity coefficients of a code word of n symbols whose last two are the
/// parity: the code requires sum c_k = 0 and sum c_k * alpha^(n-1-k) = 0, which gives the first
/// parity symbol the coefficient a_k = (1 + alpha^(n-1-k)) / (1 + alpha) for data symbol k and
/// the second b_k = 1 + a_k. `second` picks b.
template <std::size_t DataCount>
constexpr std::array<std::uint8_t, DataCount> MakeCoefficientLogs(bool second)
{
    constexpr int n = static_cast<int>(DataCount) + 2;
    const int logOnePlusAlpha = LOG_TABLE[1 ^ 2];
    std::array<std::uint8_t, DataCount> table{};
    for (int k = 0; k < static_cast<int>(DataCount); ++k)
    {
        const int numerator = 1 ^ EXP_TABLE[(n - 1 - k) % 255];
        const std::uint8_t a = EXP_TABLE[(LOG_TABLE[numerator] - logOnePlusAlpha + 255) % 255];
        table[k] = LOG_TABLE[second ? (1 ^ a) : a];
    }
    return table;
}

inline constexpr std::size_t P_DATA_COUNT = 24; ///< a P code word: 24 data symbols + P0, P1
inline constexpr std::size_t Q_DATA_COUNT = 43; ///< a Q code word: 43 data symbols + Q0, Q1
inline constexpr auto A_P = MakeCoefficientLogs<P_DATA_COUNT>(false);
inline constexpr auto B_P = MakeCoefficientLogs<P_DATA_COUNT>(true);
inline constexpr auto A_Q = MakeCoefficientLogs<Q_DATA_COUNT>(false);
inline constexpr auto B_Q = MakeCoefficientLogs<Q_DATA_COUNT>(true);

static_assert(EDC_TABLE[1] == 0x90910101u && EDC_TABLE[255] == 0x7070FF00u);
static_assert(A_P[0] == 231 && B_P[0] == 230 && A_Q[0] == 190 && B_Q[0] == 97);
} // namespace edc_ecc

/// Rebuilds, in place in a 2352-byte sector, the sync pattern and (classes 1, 3, 4) the EDC and
/// (classes 1, 3) the P/Q parity. Class 3 leaves the header zeroed. 0, or -1 for classes above 4.
int RegenerateSector(std::uint8_t* sector, int sectorClass);

/// EDC of buffer[first..last], inclusive.
std::uint32_t ComputeEdc(const std::uint8_t* buffer, std::size_t first, std::size_t last);

/// Fill the P block / the Q block. `s` points at sector byte 12 (the header).
void ComputeEccP(std::uint8_t* s);
void ComputeEccQ(std::uint8_t* s);
