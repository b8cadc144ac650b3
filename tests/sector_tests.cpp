/*
 * Checks the sector codec from the bottom up: field arithmetic first, then the lookup tables, then
 * how sectors are classified, and last how sync, EDC and parity are regenerated. Expected values
 * come from slow, direct forms of the definitions or from fixed numbers, not from the tables under
 * test. The one exception is the field multiply, which the helpers borrow from the codec, so a
 * failure in its own test makes the results of the other table and parity tests meaningless.
 */
#include "sector/cd_sector.h"
#include "sector/edc_ecc.h"
#include "sector/edc_ecc_impl.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>

using namespace edc_ecc;
using edc_ecc::impl::GfMultiply;

namespace
{
// GF(2^8) arithmetic on the codec's own multiply, which GfMultiplyGivesTheFieldsProducts checks
// against products worked out from the field's definition.
std::uint8_t GfPow(int exponent)
{
    // Repeated multiplication by 2, the element alpha. An exponent of 0 gives 1, and 8 gives 0x1D,
    // the first power that has to be reduced.
    std::uint8_t v = 1;
    for (int i = 0; i < exponent; ++i)
        v = GfMultiply(v, 2);
    return v;
}

// Tries every nonzero element. Zero has no inverse and gives 0, which is no other element's
// answer.
std::uint8_t GfInverse(std::uint8_t a)
{
    for (unsigned b = 1; b < 256; ++b)
        if (GfMultiply(a, static_cast<std::uint8_t>(b)) == 1)
            return static_cast<std::uint8_t>(b);
    return 0;
}

// The inverse of GfPow, by search over the exponents 0 to 254. Zero is not a power of alpha, so it
// gives -1, which matches no entry of a table of unsigned bytes.
int GfLog(std::uint8_t a)
{
    for (int i = 0; i < 255; ++i)
        if (GfPow(i) == a)
            return i;
    return -1;
}

// CRC by its definition, one bit at a time, LSB first.
std::uint32_t BitwiseEdc(const std::uint8_t* data, std::size_t count)
{
    // Starts at zero and has no final inversion, so data that is all zero has an EDC of zero.
    // ZeroForm1HasZeroEdcAndParity relies on that.
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0u);
    }
    return crc;
}

std::uint32_t StoredLe32(const std::uint8_t* p)
{
    // The lowest byte comes first: 01 02 03 04 reads as 0x04030201. The top byte is widened to
    // unsigned before the shift, since a byte of 0x80 or more would reach the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Checks both equations of the coefficient rule for every P column and Q diagonal.
void ExpectParityRule(const std::uint8_t* sector)
{
    // All offsets below count from the header, so 2064 here is byte 2076 of the sector.
    const std::uint8_t* s = sector + HEADER_OFFSET;
    for (int m = 0; m < 86; ++m)
    {
        std::uint8_t sum = 0, weighted = 0;
        for (int k = 0; k < 26; ++k)
        {
            // A column is 24 bytes that lie 86 apart, followed by its two parity bytes. Column 0
            // is 0, 86, ... 1978, then 2064 and 2150. The weights fall from alpha^25 to 1 at the
            // last parity byte.
            const std::uint8_t c = k < 24 ? s[m + 86 * k] : s[2064 + m + 86 * (k - 24)];
            sum ^= c;
            weighted ^= GfMultiply(c, GfPow(25 - k));
        }
        ASSERT_EQ(sum, 0) << "P column " << m;
        ASSERT_EQ(weighted, 0) << "P column " << m;
    }
    // A diagonal steps 88 bytes at a time and wraps at 2236 = 2064 + 2 * 86, so it runs over the P
    // parity too. Diagonal 3 starts at 86 + 1 = 87 and goes on with 175. The low bit of m keeps
    // even and odd bytes in separate diagonals.
    for (int m = 0; m < 52; ++m)
    {
        std::uint8_t sum = 0, weighted = 0;
        for (int k = 0; k < 45; ++k)
        {
            const std::uint8_t c =
                k < 43 ? s[(86 * (m >> 1) + (m & 1) + 88 * k) % 2236] : s[2236 + m + 52 * (k - 43)];
            sum ^= c;
            weighted ^= GfMultiply(c, GfPow(44 - k));
        }
        ASSERT_EQ(sum, 0) << "Q diagonal " << m;
        ASSERT_EQ(weighted, 0) << "Q diagonal " << m;
    }
}

// The two equations of ExpectParityRule, solved for the parity bytes. With w the weight of data
// byte k, adding them gives the first parity byte the coefficient a = (1 + w) / (1 + alpha), and
// the plain sum then gives the second 1 + a. The tables hold the logarithms. For the last data
// byte w is alpha^2, so a is 1 + alpha = 3 with logarithm 25, and b is 2 with logarithm 1.
template <std::size_t N>
void ExpectCoefficients(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b)
{
    const int n = static_cast<int>(N) + 2;
    // 3 is 1 + alpha, as addition is XOR: 1 ^ 2.
    const std::uint8_t inverseOnePlusAlpha = GfInverse(3);
    for (int k = 0; k < static_cast<int>(N); ++k)
    {
        const std::uint8_t ak = GfMultiply(1 ^ GfPow(n - 1 - k), inverseOnePlusAlpha);
        EXPECT_EQ(a[k], GfLog(ak)) << "a, k=" << k;
        EXPECT_EQ(b[k], GfLog(1 ^ ak)) << "b, k=" << k;
    }
}
} // namespace

TEST(Tables, EdcTableMatchesTheCrcDefinition)
{
    for (unsigned i = 0; i < 256; ++i)
    {
        const std::uint8_t byte = static_cast<std::uint8_t>(i);
        EXPECT_EQ(EDC_TABLE[i], BitwiseEdc(&byte, 1)) << i;
    }
    EXPECT_EQ(EDC_TABLE[1], 0x90910101u);
    EXPECT_EQ(EDC_TABLE[255], 0x7070FF00u);
    // The catalogue check value of CRC-32/CD-ROM-EDC.
    EXPECT_EQ(ComputeEdc(reinterpret_cast<const std::uint8_t*>("123456789"), 0, 8), 0x6EC2EDC4u);
    // Eight bytes a step and the bytes left over, from any starting byte.
    std::mt19937 rng(2064);
    const Bytes bytes = RandomBytes(rng, 2400);
    // ComputeEdc takes the index of the last byte, not a count or an end, hence the - 1: 8 bytes
    // from 3 are 3 to 10. The longest run ends at 16 + 2332 = 2348, within the 2400 bytes.
    for (std::size_t first : {0u, 1u, 3u, 7u, 16u})
        for (std::size_t count : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 2048u, 2064u, 2332u})
            EXPECT_EQ(ComputeEdc(bytes.data(), first, first + count - 1),
                      BitwiseEdc(bytes.data() + first, count))
                << first << " + " << count;
}

TEST(Tables, GfMultiplyGivesTheFieldsProducts)
{
    // GF(2^8) as polynomials over GF(2) modulo x^8 + x^4 + x^3 + x^2 + 1: bit i is x^i. Worked by
    // hand from x^8 = x^4 + x^3 + x^2 + 1, the last two by long division.
    const struct
    {
        std::uint8_t a, b, product;
    } products[] = {
        {0x00, 0x53, 0x00}, // zero
        {0x01, 0xA7, 0xA7}, // one
        {0x02, 0x80, 0x1D}, // x * x^7 = x^8
        {0x10, 0x10, 0x1D}, // x^4 * x^4 = x^8
        {0x80, 0x80, 0x13}, // x^14 = x^6 (x^4 + x^3 + x^2 + 1) = x^4 + x + 1
        {0x1D, 0x1D, 0x4C}, // (x^4 + x^3 + x^2 + 1)^2 = x^8 + x^6 + x^4 + 1 = x^6 + x^3 + x^2
        {0x02, 0x8E, 0x01}, // x (x^7 + x^3 + x^2 + x) = x^8 + x^4 + x^3 + x^2: 1 / alpha
        {0x03, 0xF4, 0x01}, // (x + 1)(x^7 + x^6 + x^5 + x^4 + x^2) = 1: 1 / (1 + alpha)
        {0x53, 0xCA, 0x8F}, {0xFF, 0xFF, 0xE2},
    };
    for (const auto& p : products)
    {
        EXPECT_EQ(GfMultiply(p.a, p.b), p.product) << int(p.a) << " * " << int(p.b);
        EXPECT_EQ(GfMultiply(p.b, p.a), p.product) << int(p.b) << " * " << int(p.a);
    }
    // A field: commutative, with one and zero, and an inverse for every element but zero.
    for (unsigned a = 0; a < 256; ++a)
    {
        const auto x = static_cast<std::uint8_t>(a);
        EXPECT_EQ(GfMultiply(x, 1), x);
        EXPECT_EQ(GfMultiply(x, 0), 0);
        // Counts how often 1 appears among the products of x. Exactly once means that the inverse
        // exists and is the only one, which GfInverse needs to be able to stop at the first match.
        int inverses = 0;
        for (unsigned b = 0; b < 256; ++b)
        {
            const auto y = static_cast<std::uint8_t>(b);
            ASSERT_EQ(GfMultiply(x, y), GfMultiply(y, x)) << a << " * " << b;
            inverses += GfMultiply(x, y) == 1;
        }
        EXPECT_EQ(inverses, a == 0 ? 0 : 1) << a;
    }
    // Associative and distributive over addition (XOR), on a sample.
    std::mt19937 rng(8);
    // All triples would be 256^3, about 16.8 million, against 65536 for the pairs checked in full
    // above.
    for (int i = 0; i < 20000; ++i)
    {
        const auto a = static_cast<std::uint8_t>(rng()), b = static_cast<std::uint8_t>(rng()),
                   c = static_cast<std::uint8_t>(rng());
        ASSERT_EQ(GfMultiply(GfMultiply(a, b), c), GfMultiply(a, GfMultiply(b, c)));
        ASSERT_EQ(GfMultiply(a, b ^ c), GfMultiply(a, b) ^ GfMultiply(a, c));
    }
    // alpha = x is primitive: its powers run through all 255 elements but zero before 1 again.
    std::uint8_t power = 1;
    std::set<std::uint8_t> seen;
    for (int i = 0; i < 255; ++i)
    {
        seen.insert(power);
        power = GfMultiply(power, 2);
    }
    EXPECT_EQ(power, 1);
    EXPECT_EQ(seen.size(), 255u);
}

TEST(Tables, ExpAndLogTablesMatchTheField)
{
    for (int i = 0; i < 255; ++i)
    {
        EXPECT_EQ(EXP_TABLE[i], GfPow(i)) << i;
        EXPECT_EQ(LOG_TABLE[GfPow(i)], i) << i;
    }
    // These two entries lie outside the mapping: alpha^255 is 1, yet the table holds 0, and zero
    // has no logarithm. Code that adds logarithms has to bring the sum down to 0 to 254 and treat
    // a zero factor separately.
    EXPECT_EQ(EXP_TABLE[255], 0);
    EXPECT_EQ(LOG_TABLE[0], 0);
}

TEST(Tables, CoefficientTablesFollowTheParityRule)
{
    ExpectCoefficients(A_P, B_P);
    ExpectCoefficients(A_Q, B_Q);

    // Fixed numbers next to the computed check, so that an error shared by the tables and the
    // field helpers doesn't pass unseen.
    const std::uint8_t firstAP[] = {231, 229, 171, 210}, firstBP[] = {230, 172, 211, 241};
    const std::uint8_t firstAQ[] = {190, 96, 250, 132}, firstBQ[] = {97, 251, 133, 60};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(A_P[i], firstAP[i]);
        EXPECT_EQ(B_P[i], firstBP[i]);
        EXPECT_EQ(A_Q[i], firstAQ[i]);
        EXPECT_EQ(B_Q[i], firstBQ[i]);
    }
    EXPECT_EQ(A_P[22], 198);
    EXPECT_EQ(A_P[23], 25);
    EXPECT_EQ(A_Q[41], 198);
    EXPECT_EQ(A_Q[42], 25);
    EXPECT_EQ(B_P[22], 26);
    EXPECT_EQ(B_P[23], 1);
    EXPECT_EQ(B_Q[41], 26);
    EXPECT_EQ(B_Q[42], 1);
    // A coefficient depends only on how far its byte is from the end of the codeword. Q has 43
    // data bytes and P has 24, so the last 24 of Q, from index 43 - 24 = 19, have to equal all of
    // P.
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_EQ(A_Q[19 + i], A_P[i]);
        EXPECT_EQ(B_Q[19 + i], B_P[i]);
    }
}

namespace
{
// `edit` changes a synced Mode 1 sector in place, so a case states only what makes it different,
// or replaces the contents altogether.
struct ClassifyCase
{
    const char* name;
    int expectedClass;
    void (*edit)(Bytes& sector);
};

// The filler makes both subheader copies equal, and 0x5A has the Form 2 bit 0x20 clear, so with
// mode 2 and no further edit the sector is Form 1.
Bytes SyncedSector(std::uint8_t mode)
{
    Bytes s(SECTOR_SIZE, 0x5A);
    std::memcpy(s.data(), SYNC_PATTERN.data(), SYNC_SIZE);
    s[MODE_BYTE_OFFSET] = mode;
    return s;
}
} // namespace

TEST(Classify, TableOfCases)
{
    const ClassifyCase cases[] = {
        {"all zero", SECTOR_ZERO, [](Bytes& s) { s.assign(SECTOR_SIZE, 0); }},
        {"one nonzero byte at the end", SECTOR_RAW,
         [](Bytes& s)
         {
             s.assign(SECTOR_SIZE, 0);
             s[2351] = 1;
         }},
        {"one nonzero byte inside the sync field", SECTOR_RAW,
         [](Bytes& s)
         {
             s.assign(SECTOR_SIZE, 0);
             s[5] = 0x80;
         }},
        {"sync off by one bit", SECTOR_RAW, [](Bytes& s) { s[3] ^= 0x01; }},
        {"sync, mode 1", SECTOR_MODE1, [](Bytes&) {}},
        {"mode 1 with damaged EDC and parity", SECTOR_MODE1,
         [](Bytes& s)
         {
             s[2064] ^= 0xFF;
             s[2300] ^= 0xFF;
         }},
        {"mode 2, subheader copies differ, submode says Form 2", SECTOR_MODE2,
         [](Bytes& s)
         {
             s[MODE_BYTE_OFFSET] = 2;
             s[18] = 0x20;
             s[22] = 0x00;
         }},
        {"mode 2, copies equal, Form 1", SECTOR_MODE2_FORM1,
         [](Bytes& s)
         {
             s[MODE_BYTE_OFFSET] = 2;
             s[18] = s[22] = 0x08;
         }},
        {"mode 2, copies equal, Form 2", SECTOR_MODE2_FORM2,
         [](Bytes& s)
         {
             s[MODE_BYTE_OFFSET] = 2;
             s[18] = s[22] = 0x20;
         }},
        {"mode 0 is stored whole", SECTOR_RAW, [](Bytes& s) { s[MODE_BYTE_OFFSET] = 0; }},
        {"mode 3 is stored whole", SECTOR_RAW, [](Bytes& s) { s[MODE_BYTE_OFFSET] = 3; }},
    };
    // Each case gets a new sector object, so no result can depend on the case before. The test
    // below covers an object that is loaded twice.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes s = SyncedSector(1);
        c.edit(s);
        CCdSector sector;
        sector.Load(s.data());
        EXPECT_EQ(sector.GetClass(), c.expectedClass);
        EXPECT_EQ(sector.GetPayloadLength(), SECTOR_CLASSES[c.expectedClass].payloadLength);
    }
}

TEST(Classify, UnknownModeNeverInheritsThePreviousClass)
{
    CCdSector sector;
    Bytes form1 = SyncedSector(2);
    sector.Load(form1.data());
    ASSERT_EQ(sector.GetClass(), SECTOR_MODE2_FORM1);
    Bytes mode0 = SyncedSector(0);
    sector.Load(mode0.data());
    EXPECT_EQ(sector.GetClass(), SECTOR_RAW);
    // A sector stored whole has its payload start at byte 0, sync and header included, not where
    // the Form 1 payload of the first load began.
    EXPECT_EQ(0, std::memcmp(sector.GetPayload(), mode0.data(), SECTOR_SIZE));
}

TEST(Classify, PayloadIsTheClassBytesFollowedByZeros)
{
    std::mt19937 rng(7);
    Bytes s = MakeSector(SECTOR_MODE2_FORM1, 150, RandomBytes(rng, 2048));
    CCdSector sector;
    sector.Load(s.data());
    const std::uint8_t* payload = sector.GetPayload();
    // The user data of Form 1 follows 12 bytes of sync, 4 of header and 8 of subheader. The sector
    // goes on with EDC and parity, but the payload buffer must show zeros there.
    EXPECT_EQ(0, std::memcmp(payload, s.data() + 24, 2048));
    for (std::size_t i = 2048; i < PAYLOAD_BUFFER_SIZE; ++i)
        ASSERT_EQ(payload[i], 0) << i;
}

TEST(Regenerate, RealImagesComeBackUnchangedAlsoWithFieldsWiped)
{
    REQUIRE_TESTDATA(dir);
    int checked[SECTOR_CLASS_COUNT] = {};
    for (const char* name : REAL_IMAGES)
    {
        const Bytes image = ReadAll(dir / name);
        for (std::size_t at = 0; at + SECTOR_SIZE <= image.size(); at += SECTOR_SIZE)
        {
            const std::uint8_t* original = image.data() + at;
            CCdSector sector;
            sector.Load(original);
            const int c = sector.GetClass();
            // Only these classes have an EDC to regenerate; the others would give nothing to
            // compare.
            if (c != SECTOR_MODE1 && c != SECTOR_MODE2_FORM1 && c != SECTOR_MODE2_FORM2)
                continue;
            SCOPED_TRACE(std::string(name) + " sector " + std::to_string(at / SECTOR_SIZE));
            const std::size_t fieldsFrom = SECTOR_CLASSES[c].edcOffset;
            // The first pass shows that right fields stay as they are, the second that they are
            // rebuilt without looking at the old ones. In Mode 1 the wiped range includes the
            // eight intermediate bytes, which must come back as zeros.
            for (bool wipe : {false, true})
            {
                Bytes s(original, original + SECTOR_SIZE);
                if (wipe)
                {
                    std::memset(s.data(), 0xAA, SYNC_SIZE);
                    std::memset(s.data() + fieldsFrom, 0xAA, SECTOR_SIZE - fieldsFrom);
                }
                ASSERT_EQ(RegenerateSector(s.data(), c), 0);
                // The parity of Form 1 is computed with the header taken as zero, and
                // RegenerateSector leaves the header cleared. The caller has to put the four bytes
                // back, as is done here before the comparison.
                if (c == SECTOR_MODE2_FORM1)
                {
                    for (std::size_t i = HEADER_OFFSET; i < SUBHEADER_OFFSET; ++i)
                        ASSERT_EQ(s[i], 0) << "header byte " << i;
                    std::memcpy(s.data() + HEADER_OFFSET, original + HEADER_OFFSET, 4);
                }
                ASSERT_EQ(0, std::memcmp(s.data(), original, SECTOR_SIZE));
            }
            ++checked[c];
        }
    }
    // Fixed totals, so that sectors put in the wrong class and skipped above can't make the test
    // pass with less checked.
    EXPECT_EQ(checked[SECTOR_MODE1], 302);
    EXPECT_EQ(checked[SECTOR_MODE2_FORM1], 226);
    EXPECT_EQ(checked[SECTOR_MODE2_FORM2], 900);
}

TEST(Regenerate, ParityRuleHoldsForRandomData)
{
    std::mt19937 rng(1);
    for (int c : {int{SECTOR_MODE1}, int{SECTOR_MODE2_FORM1}})
    {
        for (int round = 0; round < 20; ++round)
        {
            SCOPED_TRACE("class " + std::to_string(c) + " round " + std::to_string(round));
            Bytes s = RandomBytes(rng, SECTOR_SIZE);
            RegenerateSector(s.data(), c);
            ExpectParityRule(s.data());
            // In Mode 1 the EDC covers the sector from the sync on, bytes 0 to 2063. In Form 1 it
            // starts at the subheader and covers 2056 bytes, 16 to 2071.
            const std::size_t edcAt = c == SECTOR_MODE1 ? EDC_OFFSET_MODE1 : EDC_OFFSET_FORM1;
            const std::size_t from = c == SECTOR_MODE1 ? 0 : SUBHEADER_OFFSET;
            EXPECT_EQ(StoredLe32(s.data() + edcAt), BitwiseEdc(s.data() + from, edcAt - from));
        }
    }
}

TEST(Regenerate, DamagedFieldIsRepaired)
{
    std::mt19937 rng(2);
    const Bytes original = MakeSector(SECTOR_MODE1, 1000, RandomBytes(rng, 2048));
    // The first and last byte of each field: EDC 2064 to 2067, P parity 2076 to 2247, Q parity
    // 2248 to 2351.
    for (std::size_t at : {std::size_t{2064}, std::size_t{2067}, std::size_t{2076},
                           std::size_t{2247}, std::size_t{2248}, std::size_t{2351}})
    {
        SCOPED_TRACE(at);
        Bytes s = original;
        s[at] ^= 0x10;
        RegenerateSector(s.data(), SECTOR_MODE1);
        EXPECT_EQ(s, original);
    }
}

TEST(Regenerate, ClassesWithoutFieldsTouchOnlyTheSync)
{
    std::mt19937 rng(3);
    const Bytes original = RandomBytes(rng, SECTOR_SIZE);
    for (int c : {int{SECTOR_MODE2}, int{SECTOR_RAW}, 6, 7})
    {
        SCOPED_TRACE(c);
        Bytes s = original;
        // A class above SECTOR_MODE2_FORM2 gives -1, but the sync is written for it all the same,
        // so the return value doesn't mean that the buffer is unchanged.
        EXPECT_EQ(RegenerateSector(s.data(), c), c > SECTOR_MODE2_FORM2 ? -1 : 0);
        EXPECT_EQ(0, std::memcmp(s.data(), SYNC_PATTERN.data(), SYNC_SIZE));
        EXPECT_TRUE(std::equal(s.begin() + SYNC_SIZE, s.end(), original.begin() + SYNC_SIZE));
    }
}

TEST(Regenerate, Form2TouchesOnlySyncAndEdc)
{
    std::mt19937 rng(4);
    const Bytes original = RandomBytes(rng, SECTOR_SIZE);
    Bytes s = original;
    RegenerateSector(s.data(), SECTOR_MODE2_FORM2);
    for (std::size_t i = SYNC_SIZE; i < EDC_OFFSET_FORM2; ++i)
        ASSERT_EQ(s[i], original[i]) << i;
    // 2332 bytes are the 8 of the subheader and the 2324 of data, which end right where the EDC
    // starts.
    EXPECT_EQ(StoredLe32(s.data() + EDC_OFFSET_FORM2), BitwiseEdc(s.data() + 16, 2332));
}

TEST(Regenerate, ZeroForm1HasZeroEdcAndParity)
{
    Bytes s(SECTOR_SIZE, 0);
    // A header that isn't zero: had it gone into the parity, parity bytes would come out nonzero.
    // The loop starts at the header, so it also checks that these four bytes are cleared.
    s[12] = 0x12;
    s[13] = 0x34;
    s[14] = 0x56;
    s[15] = 2;
    RegenerateSector(s.data(), SECTOR_MODE2_FORM1);
    for (std::size_t i = HEADER_OFFSET; i < SECTOR_SIZE; ++i)
        ASSERT_EQ(s[i], 0) << i;
}
