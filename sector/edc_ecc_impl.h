#pragma once

// Inside the sector codec's fast path, for the codec itself and for its tests, fuzzer and
// benchmark: the tables the fast routes use, the implementations compiled in (each with the
// CPU features it needs), and the codec's functions with the implementations passed in.

#include "sector/cd_sector.h"
#include "sector/edc_ecc.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace edc_ecc::impl
{
// ---- EDC ---------------------------------------------------------------------------------------

/// Slice-by-16 tables: table[k][i] is the register after byte i and then k zero bytes, starting
/// from a zero register. table[0] is EDC_TABLE; table[k][i] = (table[k-1][i] >> 8) ^
/// EDC_TABLE[table[k-1][i] & 0xFF], one more zero byte. (Plain arrays: indexed without calls
/// even in unoptimised builds.)
struct EdcSliceTables
{
    std::uint32_t table[16][256];
};
constexpr EdcSliceTables MakeEdcSliceTables()
{
    EdcSliceTables slices{};
    for (std::size_t i = 0; i < 256; ++i)
        slices.table[0][i] = EDC_TABLE[i];
    for (std::size_t k = 1; k < 16; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            slices.table[k][i] =
                (slices.table[k - 1][i] >> 8) ^ EDC_TABLE[slices.table[k - 1][i] & 0xFF];
    return slices;
}
inline constexpr auto EDC_SLICE = MakeEdcSliceTables();

/// The register after `count` bytes from `crc`, a byte at a time: the rule EDC_TABLE serves.
constexpr std::uint32_t EdcBytewise(std::uint32_t crc, const std::uint8_t* data, std::size_t count)
{
    const std::uint32_t* table = EDC_SLICE.table[0];
    for (std::size_t i = 0; i < count; ++i)
        crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return crc;
}

/// The register after the 12 sync bytes, the start of every Mode 1 EDC once the sync is written.
inline constexpr std::uint32_t SYNC_EDC = EdcBytewise(0, SYNC_PATTERN.data(), SYNC_SIZE);

/// x^n modulo the EDC polynomial, unreflected (bit d holds the coefficient of x^d): the
/// polynomial is x^32 + 0x8001801B, 0x8001801B being 0xD8018001 bit-reversed. Multiplies by x
/// n times, subtracting the polynomial whenever x^32 appears.
constexpr std::uint32_t EdcXPowMod(unsigned n)
{
    std::uint64_t v = 1;
    for (unsigned i = 0; i < n; ++i)
    {
        v <<= 1;
        if (v & (std::uint64_t{1} << 32))
            v ^= 0x18001801Bull;
    }
    return static_cast<std::uint32_t>(v);
}

/// Bit i moves to bit 31 - i.
constexpr std::uint32_t Reflect32(std::uint32_t v)
{
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i)
        r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

/// Carry-less multiplication folding. A 16-byte block read little-endian holds, at bit j, the
/// coefficient of x^(127-j) (the reflected CRC takes each byte's low bit first), so the block is
/// A = L x^64 + H with L its low half (the earlier bytes). Carried `bits` further along the
/// message, A x^bits = L x (x^(bits+63) mod P) + H x (x^(bits-1) mod P) modulo P. Each reduced
/// power is kept reflected in the upper half of a 64-bit word (x^d at bit 63 - d): then one
/// carry-less multiply of a half by its constant gives the product, factor x included, in the
/// block's own bit order, less than x^96, ready to be XORed onto the block `bits` later.
struct FoldConstants
{
    std::uint64_t low;  ///< multiplies L, the block's low half
    std::uint64_t high; ///< multiplies H
};
constexpr FoldConstants MakeFoldConstants(unsigned bits)
{
    return {std::uint64_t{Reflect32(EdcXPowMod(bits + 63))} << 32,
            std::uint64_t{Reflect32(EdcXPowMod(bits - 1))} << 32};
}
inline constexpr FoldConstants FOLD_128 = MakeFoldConstants(128);   ///< one block on
inline constexpr FoldConstants FOLD_256 = MakeFoldConstants(256);   ///< two blocks on
inline constexpr FoldConstants FOLD_512 = MakeFoldConstants(512);   ///< four blocks on
inline constexpr FoldConstants FOLD_1024 = MakeFoldConstants(1024); ///< eight blocks on

static_assert(EdcXPowMod(32) == 0x8001801Bu);

// ---- Parity ------------------------------------------------------------------------------------

/// a * b in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1: shift-and-add, reducing each x^8.
constexpr std::uint8_t GfMultiply(std::uint8_t a, std::uint8_t b)
{
    unsigned product = 0;
    unsigned x = a;
    for (int bit = 0; bit < 8; ++bit)
    {
        if (b & (1u << bit))
            product ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    return static_cast<std::uint8_t>(product);
}

/// 1 / (1 + alpha): the parity rows come out of the syndromes by this factor (see
/// edc_ecc_parity.inl). Found as the one b with (1 + alpha) b = 1.
constexpr std::uint8_t MakeInverseOnePlusAlpha()
{
    for (unsigned b = 1; b < 256; ++b)
        if (GfMultiply(3, static_cast<std::uint8_t>(b)) == 1)
            return static_cast<std::uint8_t>(b);
    return 0;
}
inline constexpr std::uint8_t INV_ONE_PLUS_ALPHA = MakeInverseOnePlusAlpha();
static_assert(GfMultiply(3, INV_ONE_PLUS_ALPHA) == 1);

/// Nibble tables of multiplication by c, for byte shuffles: entry i is c * i (low nibble) or
/// c * (i << 4) (high nibble); c * v is the XOR of the two entries v's nibbles pick.
constexpr std::array<std::uint8_t, 16> MakeNibbleProducts(std::uint8_t c, bool highNibble)
{
    std::array<std::uint8_t, 16> table{};
    for (unsigned i = 0; i < 16; ++i)
        table[i] = GfMultiply(c, static_cast<std::uint8_t>(highNibble ? i << 4 : i));
    return table;
}
inline constexpr auto INV_LOW_NIBBLE = MakeNibbleProducts(INV_ONE_PLUS_ALPHA, false);
inline constexpr auto INV_HIGH_NIBBLE = MakeNibbleProducts(INV_ONE_PLUS_ALPHA, true);

/// Bit-plane products of multiplication by c: entry b is c * x^b, so c * v is the XOR of the
/// entries of v's set bits.
constexpr std::array<std::uint8_t, 8> MakeBitPlaneProducts(std::uint8_t c)
{
    std::array<std::uint8_t, 8> table{};
    for (unsigned b = 0; b < 8; ++b)
        table[b] = GfMultiply(c, static_cast<std::uint8_t>(1u << b));
    return table;
}
inline constexpr auto INV_BIT_PLANES = MakeBitPlaneProducts(INV_ONE_PLUS_ALPHA);

// The parity block (sector bytes 12..2351) as rows of 86 bytes: P takes rows 0..23 and writes
// rows 24, 25 (P0, P1); Q takes rows 0..25 as 43 columns of 2-byte words and writes 104 bytes.
inline constexpr std::size_t PARITY_ROW = ECC_P_SIZE / 2; // 86
inline constexpr std::size_t P_ROWS = P_DATA_COUNT;       // 24
inline constexpr std::size_t Q_ROWS = P_ROWS + 2;         // 26
inline constexpr std::size_t P_BLOCK = ECC_OFFSET - HEADER_OFFSET;
inline constexpr std::size_t Q_BLOCK = P_BLOCK + ECC_P_SIZE;
static_assert(P_ROWS * PARITY_ROW == P_BLOCK && Q_ROWS * PARITY_ROW == Q_BLOCK);
static_assert(PARITY_ROW / 2 == Q_DATA_COUNT && Q_ROWS == ECC_Q_SIZE / 4);

/// Every row given to a Q function must be readable from ROW_PADDING bytes before it to
/// ROW_PADDING bytes after it (the SIMD loads run over the row's ends; what they read there is
/// masked off). Rows 1..25 in place in a whole sector are; row 0 must be a padded copy.
inline constexpr std::size_t ROW_PADDING = 32;

// ---- Implementations ---------------------------------------------------------------------------

/// The EDC register after `size` bytes at `data`, starting from `crc` (0 for a whole EDC).
using EdcFunction = std::uint32_t (*)(std::uint32_t crc, const std::uint8_t* data,
                                      std::size_t size);
/// P: rows[0..23] in, 172 bytes (P0, P1) out. Q: rows[0..25] in (padded, see ROW_PADDING),
/// 104 bytes (Q0, Q1) out. The output may be the parity's place in the same sector.
using ParityFunction = void (*)(const std::uint8_t* const* rows, std::uint8_t* out);

struct EdcVariant
{
    const char* name;
    bool (*supported)(); ///< whether this CPU runs it
    EdcFunction compute;
};

struct ParityVariant
{
    const char* name;
    bool (*supported)();
    ParityFunction p;
    ParityFunction q;
};

/// The implementations compiled in, supported here or not, slowest first; the first of each
/// (slice-by-16 tables, 64-bit words) is portable and always supported.
std::span<const EdcVariant> EdcVariants();
std::span<const ParityVariant> ParityVariants();

struct Kernels
{
    EdcFunction edc;
    ParityFunction p;
    ParityFunction q;
};
/// The last supported variant of each list.
Kernels BestKernels();
/// BestKernels(), chosen once: what the public functions use.
const Kernels& ActiveKernels();
/// A variant of each kind.
inline Kernels MakeKernels(const EdcVariant& edc, const ParityVariant& parity)
{
    return {edc.compute, parity.p, parity.q};
}

// The public functions of edc_ecc.h with the implementations given.
int RegenerateSector(const Kernels& kernels, std::uint8_t* sector, int sectorClass);
FieldCheck CheckRegeneratedFields(const Kernels& kernels, const std::uint8_t* sector,
                                  int sectorClass);
void ComputeEccP(const Kernels& kernels, std::uint8_t* s);
void ComputeEccQ(const Kernels& kernels, std::uint8_t* s);
/// One way the codec can run, named for tests, fuzzing and benchmarks.
struct NamedKernels
{
    std::string name;
    Kernels kernels;
};

/// Every pairing of an EDC and a parity implementation this CPU supports, and last what the
/// public functions use.
inline const std::vector<NamedKernels>& SupportedKernels()
{
    static const std::vector<NamedKernels> all = []
    {
        std::vector<NamedKernels> list;
        for (const auto& edc : EdcVariants())
            for (const auto& parity : ParityVariants())
                if (edc.supported() && parity.supported())
                    list.push_back(
                        {std::string(edc.name) + "+" + parity.name, MakeKernels(edc, parity)});
        list.push_back({"public", ActiveKernels()});
        return list;
    }();
    return all;
}

} // namespace edc_ecc::impl
