// The implementations of the EDC and the P/Q parity the fast path chooses from: portable ones
// (slice-by-16 tables; 64-bit words), and on x86 carry-less multiplication for the EDC and
// SSSE3 and AVX2 byte shuffles for the parity. The x86 ones are compiled with function target
// attributes only, never run unless the CPU reports the features (see the variant lists), and
// nothing else in the program is built for those features.

#include "sector/edc_ecc_impl.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define ZORV_X86 1
#include <immintrin.h>
#else
#define ZORV_X86 0
#endif

namespace edc_ecc::impl
{
namespace
{
// ---- EDC: slice-by-16 --------------------------------------------------------------------------

/// Sixteen bytes a step: the register is XORed onto the first four, and each byte of the block
/// is looked up in the table of as many zero bytes as follow it in the block.
std::uint32_t EdcSlice16(std::uint32_t crc, const std::uint8_t* p, std::size_t size)
{
    const auto& t = EDC_SLICE.table;
    for (; size >= 16; p += 16, size -= 16)
    {
        crc ^= p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        crc = t[15][crc & 0xFF] ^ t[14][(crc >> 8) & 0xFF] ^ t[13][(crc >> 16) & 0xFF] ^
              t[12][crc >> 24] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^
              t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^
              t[0][p[15]];
    }
    return EdcBytewise(crc, p, size);
}

bool Always()
{
    return true;
}

// Masks of the Q loops' first and last steps (edc_ecc_parity.inl), read through a sliding window.
alignas(64) constexpr auto ZEROS_THEN_ONES = []
{
    std::array<std::uint8_t, 2 * ROW_PADDING> m{};
    for (std::size_t i = ROW_PADDING; i < m.size(); ++i)
        m[i] = 0xFF;
    return m;
}();
alignas(64) constexpr auto ONES_THEN_ZEROS = []
{
    std::array<std::uint8_t, 2 * ROW_PADDING> m{};
    for (std::size_t i = 0; i < ROW_PADDING; ++i)
        m[i] = 0xFF;
    return m;
}();

// ---- Parity: 64-bit words ----------------------------------------------------------------------

namespace words
{
#define PARITY_INLINE inline
#define PARITY_ENTRY
using V = std::uint64_t;
constexpr std::size_t VECTOR_BYTES = sizeof(V);
constexpr V LOW_BITS = 0x0101010101010101ull;

inline V Load(const std::uint8_t* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store(std::uint8_t* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}
inline V Zero()
{
    return 0;
}
inline V Xor(V a, V b)
{
    return a ^ b;
}
inline V And(V a, V b)
{
    return a & b;
}
inline V Select(V mask, V a, V b)
{
    return (a & mask) | (b & ~mask);
}
/// Shifts each byte up one bit; where the top bit falls out, adds x^8 = x^4 + x^3 + x^2 + 1.
inline V MulAlpha(V v)
{
    return ((v & (0x7F * LOW_BITS)) << 1) ^ (((v >> 7) & LOW_BITS) * 0x1D);
}
inline V MulAlphaAdd(V h, V x)
{
    return (((h & (0x7F * LOW_BITS)) << 1) ^ x) ^ (((h >> 7) & LOW_BITS) * 0x1D);
}
/// Bit plane b (one bit per byte) times that plane's product; no carries cross bytes.
inline V MulInvOnePlusAlpha(V v)
{
    V r = 0;
    for (unsigned b = 0; b < 8; ++b)
        r ^= ((v >> b) & LOW_BITS) * INV_BIT_PLANES[b];
    return r;
}
/// Through memory, so that it holds whatever the byte order.
inline V ReverseWords(V v)
{
    std::uint8_t in[sizeof v];
    std::uint8_t out[sizeof v];
    std::memcpy(in, &v, sizeof v);
    for (std::size_t i = 0; i < sizeof v; i += 2)
    {
        out[i] = in[sizeof v - 2 - i];
        out[i + 1] = in[sizeof v - 1 - i];
    }
    std::memcpy(&v, out, sizeof v);
    return v;
}
inline void Leave() {}
#include "sector/edc_ecc_parity.inl"
#undef PARITY_INLINE
#undef PARITY_ENTRY
} // namespace words

#if ZORV_X86
// ---- EDC: carry-less multiplication ------------------------------------------------------------

#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

CLMUL_TARGET inline __m128i Fold(__m128i block, __m128i constants)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00),
                         _mm_clmulepi64_si128(block, constants, 0x11));
}

CLMUL_TARGET inline __m128i LoadBlock(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

CLMUL_TARGET inline __m128i Constants(FoldConstants k)
{
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

/// Carries the folded block over the whole blocks left, then gives the register: the block's
/// own CRC from zero, continued over the tail bytes.
CLMUL_TARGET std::uint32_t FinishFolding(__m128i x, const std::uint8_t* p, std::size_t size)
{
    const __m128i k128 = Constants(FOLD_128);
    for (; size >= 16; p += 16, size -= 16)
        x = _mm_xor_si128(Fold(x, k128), LoadBlock(p));
    std::uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return EdcSlice16(EdcSlice16(0, last, 16), p, size);
}

/// Four blocks carried 64 bytes at a time, then folded into one. Folding keeps the message's
/// value modulo the polynomial, which is all the register holds.
CLMUL_TARGET std::uint32_t EdcClmul(std::uint32_t crc, const std::uint8_t* p, std::size_t size)
{
    if (size < 64)
        return EdcSlice16(crc, p, size);
    const __m128i k512 = Constants(FOLD_512);
    const __m128i k128 = Constants(FOLD_128);
    // A starting register is the same as XORing it onto the first four bytes.
    __m128i x0 = _mm_xor_si128(LoadBlock(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = LoadBlock(p + 16);
    __m128i x2 = LoadBlock(p + 32);
    __m128i x3 = LoadBlock(p + 48);
    for (p += 64, size -= 64; size >= 64; p += 64, size -= 64)
    {
        x0 = _mm_xor_si128(Fold(x0, k512), LoadBlock(p));
        x1 = _mm_xor_si128(Fold(x1, k512), LoadBlock(p + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), LoadBlock(p + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), LoadBlock(p + 48));
    }
    __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
    x = _mm_xor_si128(Fold(x, k128), x2);
    x = _mm_xor_si128(Fold(x, k128), x3);
    return FinishFolding(x, p, size);
}

bool HasClmul()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// ---- EDC: carry-less multiplication of 256-bit vectors -----------------------------------------

#define VPCLMUL_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

VPCLMUL_TARGET inline __m256i Fold(__m256i blocks, __m256i constants)
{
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(blocks, constants, 0x00),
                            _mm256_clmulepi64_epi128(blocks, constants, 0x11));
}

VPCLMUL_TARGET inline __m256i LoadBlocks(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VPCLMUL_TARGET inline __m256i Broadcast(FoldConstants k)
{
    return _mm256_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low),
                             static_cast<long long>(k.high), static_cast<long long>(k.low));
}

/// As EdcClmul, with two blocks in each vector: eight blocks carried 128 bytes at a time, then
/// folded into one vector, whose halves fold into one block.
VPCLMUL_TARGET std::uint32_t EdcVpclmul(std::uint32_t crc, const std::uint8_t* p, std::size_t size)
{
    if (size < 256)
        return EdcClmul(crc, p, size);
    const __m256i k1024 = Broadcast(FOLD_1024);
    const __m256i k256 = Broadcast(FOLD_256);
    __m256i y0 = _mm256_xor_si256(LoadBlocks(p),
                                  _mm256_setr_epi32(static_cast<int>(crc), 0, 0, 0, 0, 0, 0, 0));
    __m256i y1 = LoadBlocks(p + 32);
    __m256i y2 = LoadBlocks(p + 64);
    __m256i y3 = LoadBlocks(p + 96);
    for (p += 128, size -= 128; size >= 128; p += 128, size -= 128)
    {
        y0 = _mm256_xor_si256(Fold(y0, k1024), LoadBlocks(p));
        y1 = _mm256_xor_si256(Fold(y1, k1024), LoadBlocks(p + 32));
        y2 = _mm256_xor_si256(Fold(y2, k1024), LoadBlocks(p + 64));
        y3 = _mm256_xor_si256(Fold(y3, k1024), LoadBlocks(p + 96));
    }
    __m256i y = _mm256_xor_si256(Fold(y0, k256), y1);
    y = _mm256_xor_si256(Fold(y, k256), y2);
    y = _mm256_xor_si256(Fold(y, k256), y3);
    const __m128i k128 = Constants(FOLD_128);
    const __m128i x =
        _mm_xor_si128(Fold(_mm256_castsi256_si128(y), k128), _mm256_extracti128_si256(y, 1));
    // FinishFolding is SSE code: clear the upper halves first, or every SSE instruction after
    // this pays for the transition (compilers may leave it out before a tail call, and
    // unoptimised builds always do).
    _mm256_zeroupper();
    return FinishFolding(x, p, size);
}

bool HasVpclmul()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2") && HasClmul();
}

// ---- Parity: SSSE3 -----------------------------------------------------------------------------

namespace ssse3
{
#define PARITY_INLINE __attribute__((target("ssse3"), always_inline)) inline
#define PARITY_ENTRY __attribute__((target("ssse3")))
using V = __m128i;
constexpr std::size_t VECTOR_BYTES = sizeof(V);

PARITY_INLINE V Load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
PARITY_INLINE void Store(std::uint8_t* p, V v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
PARITY_INLINE V Zero()
{
    return _mm_setzero_si128();
}
PARITY_INLINE V Xor(V a, V b)
{
    return _mm_xor_si128(a, b);
}
PARITY_INLINE V And(V a, V b)
{
    return _mm_and_si128(a, b);
}
PARITY_INLINE V Select(V mask, V a, V b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
PARITY_INLINE V MulAlpha(V v)
{
    const V carry = _mm_cmpgt_epi8(_mm_setzero_si128(), v); // top bit set
    return _mm_xor_si128(_mm_add_epi8(v, v), _mm_and_si128(carry, _mm_set1_epi8(0x1D)));
}
PARITY_INLINE V MulAlphaAdd(V h, V x)
{
    // A shuffle of 0x1D bytes gives 0x1D where h's top bit is clear, 0 where it is set: with x
    // plus 0x1D (not on the chain), the reduction takes one step after h, not two.
    const V reduction = _mm_set1_epi8(0x1D);
    const V notReduced = _mm_shuffle_epi8(reduction, h);
    return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(x, reduction), notReduced),
                         _mm_add_epi8(h, h));
}
PARITY_INLINE V MulInvOnePlusAlpha(V v)
{
    const V nibble = _mm_set1_epi8(0x0F);
    const V low = _mm_shuffle_epi8(Load(INV_LOW_NIBBLE.data()), _mm_and_si128(v, nibble));
    const V high =
        _mm_shuffle_epi8(Load(INV_HIGH_NIBBLE.data()), _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
    return _mm_xor_si128(low, high);
}
PARITY_INLINE V ReverseWords(V v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}
PARITY_INLINE void Leave() {}
#include "sector/edc_ecc_parity.inl"
#undef PARITY_INLINE
#undef PARITY_ENTRY
} // namespace ssse3

bool HasSsse3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

// ---- Parity: AVX2 ------------------------------------------------------------------------------

namespace avx2
{
#define PARITY_INLINE __attribute__((target("avx2"), always_inline)) inline
#define PARITY_ENTRY __attribute__((target("avx2")))
using V = __m256i;
constexpr std::size_t VECTOR_BYTES = sizeof(V);

PARITY_INLINE V Load(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
PARITY_INLINE void Store(std::uint8_t* p, V v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
PARITY_INLINE V Zero()
{
    return _mm256_setzero_si256();
}
PARITY_INLINE V Xor(V a, V b)
{
    return _mm256_xor_si256(a, b);
}
PARITY_INLINE V And(V a, V b)
{
    return _mm256_and_si256(a, b);
}
PARITY_INLINE V Select(V mask, V a, V b)
{
    return _mm256_blendv_epi8(b, a, mask);
}
PARITY_INLINE V MulAlpha(V v)
{
    const V reduce = _mm256_blendv_epi8(_mm256_setzero_si256(), _mm256_set1_epi8(0x1D), v);
    return _mm256_xor_si256(_mm256_add_epi8(v, v), reduce);
}
PARITY_INLINE V MulAlphaAdd(V h, V x)
{
    // x, or x plus the reduction where h's top bit is set: one step after h, not two.
    const V xReduced = _mm256_blendv_epi8(x, _mm256_xor_si256(x, _mm256_set1_epi8(0x1D)), h);
    return _mm256_xor_si256(_mm256_add_epi8(h, h), xReduced);
}
PARITY_INLINE V MulInvOnePlusAlpha(V v)
{
    const V nibble = _mm256_set1_epi8(0x0F);
    const V lowTable = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(INV_LOW_NIBBLE.data())));
    const V highTable = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(INV_HIGH_NIBBLE.data())));
    const V low = _mm256_shuffle_epi8(lowTable, _mm256_and_si256(v, nibble));
    const V high =
        _mm256_shuffle_epi8(highTable, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    return _mm256_xor_si256(low, high);
}
PARITY_INLINE V ReverseWords(V v)
{
    const V halvesSwapped = _mm256_permute4x64_epi64(v, 0x4E);
    return _mm256_shuffle_epi8(halvesSwapped, _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7,
                                                               4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10,
                                                               11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}
PARITY_INLINE void Leave()
{
    _mm256_zeroupper();
}
#include "sector/edc_ecc_parity.inl"
#undef PARITY_INLINE
#undef PARITY_ENTRY
} // namespace avx2

bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif // ZORV_X86

constexpr EdcVariant EDC_VARIANTS[] = {
    {"slice16", Always, EdcSlice16},
#if ZORV_X86
    {"pclmul", HasClmul, EdcClmul},
    {"vpclmul", HasVpclmul, EdcVpclmul},
#endif
};

constexpr ParityVariant PARITY_VARIANTS[] = {
    {"words64", Always, words::ParityP, words::ParityQ},
#if ZORV_X86
    {"ssse3", HasSsse3, ssse3::ParityP, ssse3::ParityQ},
    {"avx2", HasAvx2, avx2::ParityP, avx2::ParityQ},
#endif
};
} // namespace

std::span<const EdcVariant> EdcVariants()
{
    return EDC_VARIANTS;
}

std::span<const ParityVariant> ParityVariants()
{
    return PARITY_VARIANTS;
}

Kernels BestKernels()
{
    const EdcVariant* edc = &EDC_VARIANTS[0];
    for (const EdcVariant& v : EDC_VARIANTS)
        if (v.supported())
            edc = &v;
    const ParityVariant* parity = &PARITY_VARIANTS[0];
    for (const ParityVariant& v : PARITY_VARIANTS)
        if (v.supported())
            parity = &v;
    return MakeKernels(*edc, *parity);
}
} // namespace edc_ecc::impl
