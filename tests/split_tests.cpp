/*
 * Checks the split of a disc image into a data file and a mode file, and the rejoin that rebuilds
 * the image from them. A table of hand-made sectors fixes the exact mode bytes, and each row is
 * split, rejoined and described. The later tests drive CSplitJob directly: a Begin call measures
 * the inputs and can refuse, Step does a bounded piece of work, and RunToEnd steps until the job
 * is done. Most of them run on an in-memory file system that can be told to fail, and then compare
 * the names and contents left behind. Outputs are written under temporary ".part" names and
 * renamed at the end, which is why faults are armed on those names.
 */
#include "sector/edc_ecc.h"
#include "split/operations.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>

namespace
{
// Reads one byte from each run of hex digits between blanks, so "01 26" gives two bytes. Parsing
// stops at the first token that is not hex, and a value above FF keeps its low byte only, so a
// typing mistake shortens or changes the expectation without any error.
Bytes Hex(const char* text)
{
    Bytes out;
    std::istringstream in(text);
    unsigned v;
    while (in >> std::hex >> v)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The left operand is taken by value, so appending to it leaves the caller's buffer unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The range must lie inside `s`: nothing is checked here, and a longer count would read past the
// end.
Bytes Slice(const Bytes& s, std::size_t from, std::size_t count)
{
    return Bytes(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(from + count));
}

// The run of zeros at the end is exactly `zeros` long, because each byte before it is made odd.
// The expected record lengths depend on that: 2048 bytes with 48 zeros must be cut to 2000, not
// 1999. The fixed seed gives the same bytes on each run.
Bytes DataEndingInZeros(std::size_t length, std::size_t zeros, std::uint8_t seed)
{
    std::mt19937 rng(seed);
    Bytes d = RandomBytes(rng, length);
    for (auto& b : d)
        b |= 1; // no accidental zeros
    std::fill(d.end() - static_cast<long>(zeros), d.end(), 0);
    return d;
}

// One row of the format table: an image, the choice made for trailing zeros, and what both the
// split and the describe pass must report for it.
struct FormatCase
{
    const char* name;
    Bytes image;
    // The answer given each time the split asks whether to drop the zeros at the end of a sector's
    // data.
    bool removeZeros;
    // The whole mode file, byte for byte, so a change in the record layout shows up here even if
    // split and rejoin still agree with each other.
    Bytes expectedMode;
    std::size_t expectedDataSize;
    /// What info says compress stores (see Described).
    const char* described;
};

/// What info (describe) says compress stores, in short: "CLASS:SECTORS" for each class there
/// is, with "/eN" for the sectors that keep their EDC and "/pN" for those that keep their parity
/// where the class has the field; then " whole N" for sectors stored whole because the pair
/// could not rebuild them, and " tail N" for a partial last sector of N bytes.
std::string Described(const SplitCounts& counts)
{
    std::string text;
    for (std::size_t c = 0; c < SECTOR_CLASS_COUNT; ++c)
    {
        // A class without sectors adds no text, so an empty image is described by an empty text.
        if (counts.sectors[c] == 0)
            continue;
        text +=
            (text.empty() ? "" : " ") + std::to_string(c) + ":" + std::to_string(counts.sectors[c]);
        // The count is printed even when it is 0, so "1:2/e0/p0" states that neither of two mode 1
        // sectors keeps its EDC or parity.
        if (SECTOR_CLASSES[c].Regenerated())
            text += "/e" + std::to_string(counts.edcStored[c]);
        if (SECTOR_CLASSES[c].hasEcc)
            text += "/p" + std::to_string(counts.eccStored[c]);
    }
    // Demoted sectors are counted among the classes too, as in "5:1 whole 1", so some text already
    // stands before this and the leading blank needs no test. The tail below can stand alone and
    // does need one.
    if (counts.demoted)
        text += " whole " + std::to_string(counts.demoted);
    if (counts.tailBytes)
        text += (text.empty() ? "" : " ") + std::string("tail ") + std::to_string(counts.tailBytes);
    return text;
}

/// An observer that watches nothing and never stops the work.
class CNoObserver final : public IOperationObserver
{
public:
    void Progress(const CString&, double, ULONGLONG) override {}
    bool KeepGoing() override { return true; }
};

// Builds the rows. The first byte of a record holds the class in its low three bits, 08 for a
// stored EDC, 10 for stored parity and 20 for a length. After it come, where present, the length
// (low byte first), the four subheader bytes, the EDC and the 276 parity bytes. For example 39 D0
// 07 is class 1 with all three flags and length 0x07D0 = 2000, followed by 4 + 276 bytes.
std::vector<FormatCase> FormatCases()
{
    std::mt19937 rng(11);
    const Bytes mode1 = MakeSector(SECTOR_MODE1, 150, RandomBytes(rng, 2048));
    // Frame 152 and not 150, because this sector is used as the third of its image. The address
    // must match the sector's place, counted from 150, or the sector would be stored whole.
    const Bytes form1 = MakeSector(SECTOR_MODE2_FORM1, 152, RandomBytes(rng, 2048), 0x00000800);
    Bytes form2ZeroEdc = MakeSector(SECTOR_MODE2_FORM2, 150, RandomBytes(rng, 2324), 0x01022003);
    // Clears the four EDC bytes at the end of the sector. Zero is not the EDC of this data, so the
    // row expects the field to be kept in the record, as four 00 bytes after the subheader.
    std::fill(form2ZeroEdc.begin() + EDC_OFFSET_FORM2, form2ZeroEdc.end(), 0);

    // There is no sync pattern, so the sector falls into class 5. Its 2352 bytes less the 100
    // zeros leave 2252, which is 0x08CC and appears in the record as CC 08.
    Bytes raw100(SECTOR_SIZE, 0x77);
    std::fill(raw100.end() - 100, raw100.end(), 0);

    // Longest records: 48 trailing zeros, EDC and parity both off.
    Bytes longMode1 = MakeSector(SECTOR_MODE1, 150, DataEndingInZeros(2048, 48, 1));
    // Byte 2064 lies in the mode 1 EDC (2064 to 2067) and byte 2100 in the parity (2076 to 2351).
    // Changing one bit in each means that neither can be recomputed, so both are stored.
    longMode1[2064] ^= 1;
    longMode1[2100] ^= 1;
    Bytes longForm1 =
        MakeSector(SECTOR_MODE2_FORM1, 150, DataEndingInZeros(2048, 48, 2), 0x01020304);
    // In form 1 the EDC sits at 2072 to 2075, directly before the parity, because the eight
    // subheader bytes move the data along.
    longForm1[2072] ^= 1;
    longForm1[2300] ^= 1;
    Bytes longForm2 =
        MakeSector(SECTOR_MODE2_FORM2, 150, DataEndingInZeros(2324, 1, 3), 0x01022003);
    // Form 2 has no parity, so only its EDC at 2348 to 2351 can be off. The data ends in a single
    // zero, which is enough to produce a record with a length: 2323, or 0x0913.
    longForm2[2350] ^= 1;

    // EDC altered after mastering, parity still that of the correct EDC; then parity over it.
    Bytes edcOnly = MakeSector(SECTOR_MODE1, 150, RandomBytes(rng, 2048));
    // The parity is left as computed over the correct EDC. A rejoin can therefore still regenerate
    // it, and the record 09 keeps the four EDC bytes only.
    edcOnly[2065] ^= 0xFF;
    Bytes edcAndParity = edcOnly;
    // P must come before Q, since the Q parity also covers the P bytes. The result agrees with the
    // altered EDC but not with the correct one, so the record becomes 19 and carries the parity as
    // well.
    ComputeEccP(edcAndParity.data() + 12);
    ComputeEccQ(edcAndParity.data() + 12);

    Bytes form1BadParity = MakeSector(SECTOR_MODE2_FORM1, 150, RandomBytes(rng, 2048), 0x0A0B080C);
    // Byte 2200 is inside the parity, so the EDC is still regenerated while all 276 parity bytes
    // are stored, not just the damaged one.
    form1BadParity[2200] ^= 0x40;

    // A mode 2 sector with neither form. Everything after the 16 header bytes is payload, 2352 -
    // 16 = 2336, and the record is the class byte alone, with no subheader in it.
    Bytes mode2(SECTOR_SIZE, 0x33);
    std::memcpy(mode2.data(), SYNC_PATTERN.data(), SYNC_SIZE);
    WriteAddress(mode2.data(), 150);
    mode2[15] = 2;
    // Bytes 16 to 19 and 20 to 23 would be the two copies of the subheader. With the copies
    // unequal, a record that holds one of them could not rebuild the sector.
    mode2[20] = 0x34; // subheader copies differ

    // Bytes 2068 to 2075 of a mode 1 sector are expected to be zero, and the record has no field
    // for them. The sector looks like mode 1 but would come back changed, so it is stored whole.
    Bytes intermediate = mode1;
    intermediate[2070] = 1;
    // As the only sector of its image it should carry frame 150. The address is not recorded but
    // derived from the sector's position, so a wrong one also forces the sector to be stored
    // whole.
    Bytes wrongAddress = MakeSector(SECTOR_MODE1, 151, RandomBytes(rng, 2048));
    // Goes to class 5 directly and not as a failed mode 1 or mode 2, which is why its description
    // is "5:1" without "whole 1".
    Bytes mode0(SECTOR_SIZE, 0);
    std::memcpy(mode0.data(), SYNC_PATTERN.data(), SYNC_SIZE);
    WriteAddress(mode0.data(), 150);

    const Bytes tail(100, 0xEE);

    // In the "intact form 1" row the third subheader byte is given as 33 and recorded as 13: bit
    // 0x20 marks form 2 and is clear in a form 1 sector. A partial last sector is written as 26
    // plus its length, so 100 bytes become 26 64 00, and its bytes go to the data file unchanged.
    return {
        {"two intact mode 1 sectors", Concat({mode1, MakeSector(1, 151, RandomBytes(rng, 2048))}),
         false, Hex("01 01"), 4096, "1:2/e0/p0"},
        {"intact form 1", Concat({MakeSector(3, 150, RandomBytes(rng, 2048), 0x11223344)}), false,
         Hex("03 11 22 13 44"), 2048, "3:1/e0/p0"},
        {"form 2 with a zero EDC", form2ZeroEdc, false, Hex("0C 01 02 20 03 00 00 00 00"), 2324,
         "4:1/e1"},
        {"all zero", Bytes(SECTOR_SIZE, 0), false, Hex("00"), 0, "0:1"},
        {"mode 1, zero, form 1", Concat({mode1, Bytes(SECTOR_SIZE, 0), form1}), false,
         Hex("01 00 03 00 00 08 00"), 4096, "0:1 1:1/e0/p0 3:1/e0/p0"},
        {"raw sector ending in 100 zeros", raw100, true, Hex("25 CC 08"), 2252, "5:1"},
        {"longest mode 1 record", longMode1, true,
         Hex("39 D0 07") + Slice(longMode1, 2064, 4) + Slice(longMode1, 2076, 276), 2000,
         "1:1/e1/p1"},
        {"longest form 1 record", longForm1, true,
         Hex("3B D0 07 01 02 03 04") + Slice(longForm1, 2072, 4) + Slice(longForm1, 2076, 276),
         2000, "3:1/e1/p1"},
        {"longest form 2 record", longForm2, true,
         Hex("2C 13 09 01 02 20 03") + Slice(longForm2, 2348, 4), 2323, "4:1/e1"},
        {"zero mode 1 data, zeros removed", MakeSector(1, 150, Bytes(2048, 0)), true,
         Hex("21 00 00"), 0, "1:1/e0/p0"},
        {"mode 1 EDC altered", edcOnly, false, Hex("09") + Slice(edcOnly, 2064, 4), 2048,
         "1:1/e1/p0"},
        {"mode 1 EDC altered, parity over it", edcAndParity, false,
         Hex("19") + Slice(edcAndParity, 2064, 4) + Slice(edcAndParity, 2076, 276), 2048,
         "1:1/e1/p1"},
        {"form 1 parity damaged", form1BadParity, false,
         Hex("13 0A 0B 08 0C") + Slice(form1BadParity, 2076, 276), 2048, "3:1/e0/p1"},
        {"formless mode 2", mode2, false, Hex("02"), 2336, "2:1"},
        {"mode 1 with intermediate bytes set is stored whole", intermediate, false, Hex("05"), 2352,
         "5:1 whole 1"},
        {"wrong address is stored whole", wrongAddress, false, Hex("05"), 2352, "5:1 whole 1"},
        {"mode 0 is stored whole", mode0, false, Hex("05"), 2352, "5:1"},
        {"partial last sector", mode1 + tail, false, Hex("01 26 64 00"), 2148,
         "1:1/e0/p0 tail 100"},
        {"only a partial sector", tail, true, Hex("26 64 00"), 100, "tail 100"},
        {"empty image", Bytes(), false, Bytes(), 0, ""},
    };
}
} // namespace

// Takes each row through three independent checks: the split's output against the table, the
// rejoin against the original image, and the describe pass against the same table. Comparing with
// the table keeps a matching pair of errors in split and rejoin from passing.
TEST(Format, RecordsAndDataAsWrittenAndReadBack)
{
    for (const auto& c : FormatCases())
    {
        SCOPED_TRACE(c.name);
        Pair pair;
        ASSERT_EQ(SplitBytes(c.image, pair, [&] { return c.removeZeros; }), JobOutcome::Succeeded);
        EXPECT_EQ(pair.mode, c.expectedMode);
        EXPECT_EQ(pair.data.size(), c.expectedDataSize);
        Bytes back;
        ASSERT_EQ(RejoinBytes(pair, back), JobOutcome::Succeeded);
        EXPECT_TRUE(back == c.image) << "rejoin differs";

        CMemoryFileSystem fs;
        fs.Put("img", c.image);
        CNoObserver observer;
        const DescribeResult described = DescribeFile(fs, "img", {}, observer);
        ASSERT_TRUE(described.Succeeded()) << described.reason.c_str();
        EXPECT_EQ(Described(described.counts), c.described);
        EXPECT_EQ(described.imageBytes, c.image.size());
        // DescribeFile gets the same options for each row, never c.removeZeros, so its byte totals
        // are comparable only with a pair split without removal. The class and flag counts above
        // are the same either way.
        if (!c.removeZeros)
        {
            EXPECT_EQ(described.counts.dataBytes, pair.data.size());
            EXPECT_EQ(described.counts.modeBytes, pair.mode.size());
        }
        EXPECT_EQ(fs.Names(), std::vector<std::string>{"img"}) << "describing writes nothing";
    }
}

// Only the last suffix is added or removed, so ".bin" stays in the names and a rejoin gives back
// the image's own name. "x.y.mode" must give "x.y" and not "x".
TEST(Format, CompanionNamesAreCutByCharacters)
{
    EXPECT_EQ(DataPathForImage("/a/game.bin"), "/a/game.bin.data");
    EXPECT_EQ(ModePathForImage("/a/game.bin"), "/a/game.bin.mode");
    EXPECT_EQ(DataPathForMode("/a/game.bin.mode"), "/a/game.bin.data");
    EXPECT_EQ(ImagePathForMode("/a/game.bin.mode"), "/a/game.bin");
    EXPECT_EQ(ImagePathForMode("x.y.mode"), "x.y");
}

// The suffix counts only when something stands before it in the file name: ".mode" would leave an
// image without a name. The comparison is case-sensitive. The separators depend on the platform: a
// backslash or a drive colon ends the folder part on Windows, while elsewhere a backslash is an
// ordinary character, so "dir\.mode" is one name with "dir\" before the suffix.
TEST(Format, AModeFileIsNamedByItsFileNameAlone)
{
    const struct
    {
        const char* path;
        bool mode;
        const char* baseName;
    } cases[] = {
        {"game.bin.mode", true, "game.bin.mode"},
        {"/a/game.bin.mode", true, "game.bin.mode"},
        {"x.mode", true, "x.mode"},
        {".mode", false, ".mode"},
        {"/a/.mode", false, ".mode"},
        {"a.mode/", false, ""},
        {"game.bin", false, "game.bin"},
        {"game.MODE", false, "game.MODE"},
        {"game.zorv", false, "game.zorv"},
#ifdef _WIN32
        {"C:\\discs\\.mode", false, ".mode"},
        {"C:.mode", false, ".mode"},
        {"C:\\discs\\g.mode", true, "g.mode"},
#else
        {"dir\\.mode", true, "dir\\.mode"},
#endif
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsModePath(c.path), c.mode);
        EXPECT_EQ(BaseName(c.path), c.baseName);
    }
}

// A second has 75 frames and a minute 4500, and each field is written in decimal digits, one per
// nibble. Frame 224 is 2 * 75 + 74, hence 00 02 74. Minute 199 has 19 tens: 0x13 in the high part
// and 9 in the low give 0x139, cut to 0x39.
TEST(Format, BcdAddresses)
{
    const struct
    {
        std::uint32_t frame;
        std::uint8_t m, s, f;
    } cases[] = {{150, 0x00, 0x02, 0x00},
                 {224, 0x00, 0x02, 0x74},
                 {4500, 0x01, 0x00, 0x00},
                 {449999, 0x99, 0x59, 0x74},
                 // Past minute 99 the tens spill into the high nibble and are cut to a byte, and
                 // minutes count modulo 256 (README, "File formats", "Addresses").
                 {450000, 0xA0, 0x00, 0x00},
                 {199 * 4500 + 4499, 0x39, 0x59, 0x74},
                 {255 * 4500, 0x95, 0x00, 0x00},
                 {256 * 4500 + 76, 0x00, 0x01, 0x01}};
    for (const auto& c : cases)
    {
        // Sixteen bytes are enough, because the address goes to bytes 12 to 14 of the sector
        // header.
        std::uint8_t sector[16] = {};
        WriteAddress(sector, c.frame);
        EXPECT_EQ(sector[12], c.m) << c.frame;
        EXPECT_EQ(sector[13], c.s) << c.frame;
        EXPECT_EQ(sector[14], c.f) << c.frame;
    }
}

// A step takes up to 17 sectors and the job ends in the step that finds the image short of that.
// So 18 sectors need 17 + 1, two calls, but exactly 17 also need two, the second finding nothing
// left.
TEST(SplitSteps, SeventeenSectorsACallThenTheClosingPass)
{
    const struct
    {
        int sectors;
        int calls;
    } cases[] = {{1, 1}, {17, 2}, {18, 2}, {35, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sectors);
        CMemoryFileSystem fs;
        fs.Put("img", Bytes(SECTOR_SIZE * c.sectors, 0));
        CSplitJob job(fs);
        ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok);
        job.SetStatusText("before");
        job.Step();
        // After a full step that reaches the end of the image, the job is neither done nor showing
        // new progress: the closing pass is still to come.
        if (c.sectors == 17)
        {
            EXPECT_FALSE(job.IsDone());
            EXPECT_EQ(job.GetStatusText(), "before");
        }
        if (c.sectors == 18)
        {
            // The figures are bytes: 17 * 2352 = 39984 out of 18 * 2352 = 42336.
            EXPECT_EQ(job.GetStatusText(), "Splitting:\r\n39984 out of 42336");
        }
        // The 1 is the Step above, as RunToEnd counts only the calls it makes itself.
        EXPECT_EQ(1 + RunToEnd(job), c.calls);
        EXPECT_EQ(job.GetOutcome(), JobOutcome::Succeeded);
        EXPECT_EQ(fs.Names(), (std::vector<std::string>{"img", "img.data", "img.mode"}));
    }
}

// A rejoin needs no closing call: 17 records are finished in one step, without any progress text.
// Forty records take 17 + 17 + 6, three calls. Class 0 records have no payload, so an empty data
// file is right for them.
TEST(RejoinSteps, SeventeenRecordsACall)
{
    {
        CMemoryFileSystem fs;
        fs.Put("x.mode", Bytes(17, 0));
        fs.Put("x.data", {});
        CSplitJob job(fs);
        ASSERT_EQ(job.BeginRejoin("x.mode"), JobSetup::Ok);
        job.SetStatusText("before");
        job.Step();
        EXPECT_TRUE(job.IsDone());
        EXPECT_EQ(job.GetStatusText(), "before");
    }
    {
        CMemoryFileSystem fs;
        fs.Put("x.mode", Bytes(40, 0));
        fs.Put("x.data", {});
        CSplitJob job(fs);
        ASSERT_EQ(job.BeginRejoin("x.mode"), JobSetup::Ok);
        job.Step();
        EXPECT_EQ(job.GetStatusText(), "ReJoining:\r\n17 out of 40");
        EXPECT_EQ(1 + RunToEnd(job), 3);
        Bytes image;
        fs.Get("x", image);
        EXPECT_EQ(image, Bytes(40 * SECTOR_SIZE, 0));
    }
}

// Fixes how the reader treats records that are possible but not produced by a split. The data file
// is empty and 3F is the last byte, so success also shows that none of the three takes a length,
// other fields or payload, although 3F has all the flags set. Class 6 stands for a tail only
// together with its length flag.
TEST(RejoinSteps, RecordsTheWriterNeverWrites)
{
    Pair pair;
    // Class 0 with the length flag reads no length; class 6 and 7 give sync, address, mode 2.
    pair.mode = Hex("20 06 3F");
    Bytes image;
    ASSERT_EQ(RejoinBytes(pair, image), JobOutcome::Succeeded);
    ASSERT_EQ(image.size(), 3 * SECTOR_SIZE);
    EXPECT_TRUE(
        std::all_of(image.begin(), image.begin() + SECTOR_SIZE, [](auto b) { return b == 0; }));
    // The address still follows the record's index, 150 + i, and everything after the mode byte is
    // zero.
    for (int i = 1; i < 3; ++i)
    {
        Bytes expected(SECTOR_SIZE, 0);
        std::memcpy(expected.data(), SYNC_PATTERN.data(), SYNC_SIZE);
        WriteAddress(expected.data(), 150 + i);
        expected[15] = 2;
        EXPECT_TRUE(Slice(image, i * SECTOR_SIZE, SECTOR_SIZE) == expected) << i;
    }
}

TEST(RejoinSteps, ModeBytesWithBitsSixAndSevenSetAreReadAsWithout)
{
    // Bits 6 and 7 are always written zero and never looked at: a record with them set rebuilds
    // what it would without them (README, "What a rejoin cannot detect").
    const Bytes mode1 = MakeSector(SECTOR_MODE1, 150, Bytes(2048, 0x21));
    Pair pair;
    ASSERT_EQ(SplitBytes(mode1, pair), JobOutcome::Succeeded);
    ASSERT_EQ(pair.mode, Hex("01"));
    for (const std::uint8_t high : {0x40, 0x80, 0xC0})
    {
        SCOPED_TRACE(int{high});
        // A fresh copy for each round, so that the bits of one round do not carry over into the
        // next.
        Pair marked = pair;
        marked.mode[0] |= high;
        Bytes image;
        ASSERT_EQ(RejoinBytes(marked, image), JobOutcome::Succeeded);
        EXPECT_TRUE(image == mode1);
    }
}

// Class 6 records without a length need no payload, so 4351 of them give addresses to look at from
// a tiny pair. Index 74 is frame 224, or 00 02 74, and index 4350 is frame 4500, the first one of
// minute 1.
TEST(RejoinSteps, AddressesFollowTheRecordIndex)
{
    Pair pair;
    pair.mode = Bytes(4351, 0x06);
    Bytes image;
    ASSERT_EQ(RejoinBytes(pair, image), JobOutcome::Succeeded);
    const struct
    {
        std::size_t index;
        std::uint8_t m, s, f;
    } cases[] = {{0, 0, 2, 0}, {74, 0, 2, 0x74}, {4350, 1, 0, 0}};
    for (const auto& c : cases)
    {
        const std::uint8_t* h = image.data() + c.index * SECTOR_SIZE + 12;
        EXPECT_EQ(h[0], c.m);
        EXPECT_EQ(h[1], c.s);
        EXPECT_EQ(h[2], c.f);
    }
}

// The choice is asked for once for each sector, at the time that sector is split, and the record
// itself says whether it was cut. A pair with both kinds of record must therefore still rejoin.
TEST(SplitSteps, TogglingRemoveZerosMidJobAffectsOnlyLaterSectors)
{
    std::vector<Bytes> sectors;
    for (int i = 0; i < 40; ++i)
        sectors.push_back(MakeSector(SECTOR_MODE1, 150 + i, DataEndingInZeros(2048, 10, 5)));
    const Bytes image = Concat(sectors);
    int asked = 0;
    Pair pair;
    // The counter is raised before the comparison, so questions 1 to 20 are answered no and 21 to
    // 40 yes.
    ASSERT_EQ(SplitBytes(image, pair, [&] { return ++asked > 20; }), JobOutcome::Succeeded);
    EXPECT_EQ(asked, 40);
    // 20 one-byte records, then 20 records with a length.
    EXPECT_EQ(pair.mode.size(), 20 + 20 * 3u);
    EXPECT_EQ(pair.mode[19], 0x01);
    EXPECT_EQ(pair.mode[20], 0x21);
    Bytes back;
    ASSERT_EQ(RejoinBytes(pair, back), JobOutcome::Succeeded);
    EXPECT_TRUE(back == image);
}

// Setup accepts these pairs, since the damage is found only while records are read. The job must
// then report the expected outcome, name one of its files, and remove the partly written image.
TEST(DamagedPairs, AreRefusedAndLeaveNoImage)
{
    for (const DamagedPair& c : DamagedPairs())
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        fs.Put("x.mode", c.mode);
        fs.Put("x.data", c.data);
        CSplitJob job(fs);
        ASSERT_EQ(job.BeginRejoin("x.mode"), JobSetup::Ok);
        RunToEnd(job);
        EXPECT_EQ(job.GetOutcome(), c.expected) << job.GetOutcomeText().c_str();
        EXPECT_NE(job.GetOutcomeText().Find("x."), -1)
            << "names the file: " << job.GetOutcomeText().c_str();
        EXPECT_EQ(fs.Names(), (std::vector<std::string>{"x.data", "x.mode"}));
    }
}

namespace
{
// One fault to inject. `split` chooses the direction and `arm` sets the fault in the file system;
// it is a plain function pointer, so the lambdas in the table cannot capture anything.
struct FaultCase
{
    const char* name;
    bool split;
    void (*arm)(CMemoryFileSystem& fs);
    JobOutcome expected;
};
} // namespace

// The limits are set inside the files and not at their ends, for example 10 bytes into a mode file
// of 30 records, so the fault strikes when some output may already have been written.
TEST(Faults, ReadAndWriteFailuresEndTheJobWithoutOutputs)
{
    const FaultCase cases[] = {
        {"image unreadable midway", true,
         [](CMemoryFileSystem& fs)
         {
             fs.m_failReadSuffix = "img";
             fs.m_failReadAfter = 5000;
         },
         JobOutcome::ReadFailed},
        {"data file full", true,
         [](CMemoryFileSystem& fs)
         {
             fs.m_failWriteSuffix = "img.data.part";
             fs.m_failWriteAfter = 4096;
         },
         JobOutcome::WriteFailed},
        {"mode file full", true,
         [](CMemoryFileSystem& fs)
         {
             fs.m_failWriteSuffix = "img.mode.part";
             fs.m_failWriteAfter = 10;
         },
         JobOutcome::WriteFailed},
        {"split flush fails", true, [](CMemoryFileSystem& fs) { fs.m_failFlush = true; },
         JobOutcome::WriteFailed},
        {"split rename fails", true, [](CMemoryFileSystem& fs) { fs.m_failRenameAt = 1; },
         JobOutcome::WriteFailed},
        {"mode file unreadable", false,
         [](CMemoryFileSystem& fs)
         {
             fs.m_failReadSuffix = "img.mode";
             fs.m_failReadAfter = 3;
         },
         JobOutcome::ReadFailed},
        {"data file unreadable", false,
         [](CMemoryFileSystem& fs)
         {
             fs.m_failReadSuffix = "img.data";
             fs.m_failReadAfter = 3000;
         },
         JobOutcome::ReadFailed},
        {"image full", false,
         [](CMemoryFileSystem& fs)
         {
             fs.m_failWriteSuffix = "img.part";
             fs.m_failWriteAfter = 3 * SECTOR_SIZE;
         },
         JobOutcome::WriteFailed},
        {"rejoin rename fails", false, [](CMemoryFileSystem& fs) { fs.m_failRenameAt = 1; },
         JobOutcome::WriteFailed},
    };
    std::vector<Bytes> sectors;
    for (int i = 0; i < 30; ++i)
        sectors.push_back(
            MakeSector(SECTOR_MODE1, 150 + i, Bytes(2048, static_cast<std::uint8_t>(i))));
    const Bytes image = Concat(sectors);
    Pair pair;
    ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
    // Two bytes that no new output could equal, so a replaced file is recognised by its contents.
    const Bytes oldOutput = Hex("AA BB");

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        // Older outputs of the same names must survive a failed job.
        if (c.split)
        {
            fs.Put("img", image);
            fs.Put("img.data", oldOutput);
            fs.Put("img.mode", oldOutput);
        }
        else
        {
            fs.Put("img.mode", pair.mode);
            fs.Put("img.data", pair.data);
            fs.Put("img", oldOutput);
        }
        // Armed before the job begins, yet Begin must still return Ok: these faults concern the
        // work itself, not the setup.
        c.arm(fs);
        CSplitJob job(fs);
        // Older outputs are in place, and without this Begin would refuse because they exist.
        job.SetReplace(true);
        ASSERT_EQ(c.split ? job.BeginSplit("img") : job.BeginRejoin("img.mode"), JobSetup::Ok);
        RunToEnd(job);
        EXPECT_EQ(job.GetOutcome(), c.expected) << job.GetOutcomeText().c_str();
        EXPECT_FALSE(job.GetOutcomeText().IsEmpty());
        // The names prove that the temporary files are gone; the contents read below prove that
        // the old output was not replaced.
        EXPECT_EQ(fs.Names(), (std::vector<std::string>{"img", "img.data", "img.mode"}));
        Bytes kept;
        fs.Get(c.split ? "img.data" : "img", kept);
        EXPECT_EQ(kept, oldOutput);
    }
}

// Each missing input has its own result. A failed Begin leaves the job usable for another one: the
// second block first lacks the data file and then, with the same job, the mode file.
TEST(Faults, SetupFailuresNameTheFileAndLeaveNothing)
{
    {
        CMemoryFileSystem fs;
        CSplitJob job(fs);
        EXPECT_EQ(job.BeginSplit("missing"), JobSetup::ImageFailed);
        EXPECT_FALSE(job.GetSetupError().IsEmpty());
    }
    {
        CMemoryFileSystem fs;
        fs.Put("x.mode", Hex("00"));
        CSplitJob job(fs);
        EXPECT_EQ(job.BeginRejoin("x.mode"), JobSetup::DataFailed);
        EXPECT_EQ(job.BeginRejoin("y.mode"), JobSetup::ModeFailed);
        EXPECT_EQ(fs.Names(), std::vector<std::string>{"x.mode"});
    }
}

// Covers both ways to drop a job midway, Abandon and destruction. One hundred sectors need six
// steps, so a single step leaves the work unfinished. The inner scope ends before the last check
// so that the destructor has run by then.
TEST(Faults, AbandonedJobLeavesNoOutput)
{
    CMemoryFileSystem fs;
    fs.Put("img", Bytes(SECTOR_SIZE * 100, 0));
    {
        CSplitJob job(fs);
        ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok);
        job.Step();
        job.Abandon();
        EXPECT_TRUE(job.IsDone());
        EXPECT_EQ(job.GetOutcome(), JobOutcome::Abandoned);
        EXPECT_EQ(fs.Names(), std::vector<std::string>{"img"});
        // An abandoned job can be begun again; nothing of the first attempt stands in its way.
        ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok);
        job.Step();
    } // destroyed mid-job
    EXPECT_EQ(fs.Names(), std::vector<std::string>{"img"});
}

// The same cycle on a real folder. After one step, 17 of the 40 sectors are done, but the old data
// file still has its three bytes and no mode file exists.
TEST(Disk, OutputsTakeTheirNamesOnlyAtTheEnd)
{
    ScratchDir dir;
    const auto image = dir / "disc.bin";
    std::mt19937 rng(9);
    std::vector<Bytes> sectors;
    for (int i = 0; i < 40; ++i)
        sectors.push_back(MakeSector(SECTOR_MODE1, 150 + i, RandomBytes(rng, 2048)));
    WriteAll(image, Concat(sectors));
    WriteAll(dir / "disc.bin.data", Hex("01 02 03"));
    WriteAll(dir / "disc.bin.part", Hex("09")); // someone else's file is never touched

    CSplitJob job;
    job.SetReplace(true);
    ASSERT_EQ(job.BeginSplit(Utf8(image)), JobSetup::Ok);
    job.Step();
    EXPECT_EQ(ReadAll(dir / "disc.bin.data"), Hex("01 02 03"));
    EXPECT_FALSE(std::filesystem::exists(dir / "disc.bin.mode"));
    RunToEnd(job);
    ASSERT_EQ(job.GetOutcome(), JobOutcome::Succeeded) << job.GetOutcomeText().c_str();
    EXPECT_EQ(ReadAll(dir / "disc.bin.data").size(), 40 * 2048u);

    // The rejoin is not allowed to replace files, so the image's name has to be free before it
    // begins.
    std::filesystem::rename(image, dir / "orig.bin");
    CSplitJob rejoin;
    ASSERT_EQ(rejoin.BeginRejoin(Utf8(dir / "disc.bin.mode")), JobSetup::Ok);
    RunToEnd(rejoin);
    ASSERT_EQ(rejoin.GetOutcome(), JobOutcome::Succeeded) << rejoin.GetOutcomeText().c_str();
    EXPECT_EQ(ReadAll(image), ReadAll(dir / "orig.bin"));
    EXPECT_EQ(ReadAll(dir / "disc.bin.part"), Hex("09"));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // A folder is listed in no particular order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"disc.bin", "disc.bin.data", "disc.bin.mode",
                                               "disc.bin.part", "orig.bin"}));
}

namespace
{
// Thirty sectors are more than the 17 of one step, so a test can act between two steps. Each
// sector has its own nonzero fill, so none has zero data and a swapped or repeated sector changes
// the image.
Bytes ThirtySectors()
{
    std::vector<Bytes> sectors;
    for (int i = 0; i < 30; ++i)
        sectors.push_back(
            MakeSector(SECTOR_MODE1, 150 + i, Bytes(2048, static_cast<std::uint8_t>(i + 1))));
    return Concat(sectors);
}

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST(Job, NeverStartedIsDoneAndStepsDoNothing)
{
    CMemoryFileSystem fs;
    CSplitJob job(fs);
    EXPECT_TRUE(job.IsDone());
    job.Step();
    EXPECT_EQ(job.GetOutcome(), JobOutcome::Idle);
    EXPECT_EQ(RunToEnd(job), 0);
}

// A step gathers the output of its 17 sectors and writes it with one call for each file, in both
// directions. A write for each sector would make these counts 17.
TEST(Job, OneWritePerFilePerStep)
{
    CMemoryFileSystem fs;
    fs.Put("img", ThirtySectors());
    CSplitJob job(fs);
    ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok);
    job.Step();
    EXPECT_EQ(fs.m_writeCalls["img.data.part"], 1);
    EXPECT_EQ(fs.m_writeCalls["img.mode.part"], 1);
    RunToEnd(job);
    ASSERT_EQ(job.GetOutcome(), JobOutcome::Succeeded);

    Pair pair;
    fs.Get("img.data", pair.data);
    fs.Get("img.mode", pair.mode);
    CMemoryFileSystem back;
    back.Put("x.mode", pair.mode);
    back.Put("x.data", pair.data);
    CSplitJob rejoin(back);
    ASSERT_EQ(rejoin.BeginRejoin("x.mode"), JobSetup::Ok);
    rejoin.Step();
    EXPECT_EQ(back.m_writeCalls["x.part"], 1);
}

// Refusals come from Begin, so the contents of the mode and data files do not matter here and are
// mere filler. With the length failing for all files, the reported one is the first to be
// measured: the image for a split, the mode file for a rejoin.
TEST(Inputs, MustBeRegularFilesOfAKnownLength)
{
    const struct
    {
        const char* name;
        bool split;
        void (*arm)(CMemoryFileSystem& fs);
        JobSetup expected;
        const char* reason;
    } cases[] = {
        {"image is a device", true, [](CMemoryFileSystem& fs) { fs.PutFolder("img", true); },
         JobSetup::ImageFailed, "device"},
        {"image is a folder", true, [](CMemoryFileSystem& fs) { fs.PutFolder("img"); },
         JobSetup::ImageFailed, "folder"},
        {"image length unknown", true, [](CMemoryFileSystem& fs) { fs.m_failLength = true; },
         JobSetup::ImageFailed, "Input/output error"},
        {"data file is a device", false,
         [](CMemoryFileSystem& fs) { fs.PutFolder("img.data", true); }, JobSetup::DataFailed,
         "device"},
        {"mode file length unknown", false, [](CMemoryFileSystem& fs) { fs.m_failLength = true; },
         JobSetup::ModeFailed, "Input/output error"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        fs.Put("img", ThirtySectors());
        fs.Put("img.mode", Bytes(30, 1));
        fs.Put("img.data", Bytes(30 * 2048, 1));
        c.arm(fs);
        // Taken after arming, because the arming may itself change the entries.
        const auto before = fs.Names();
        CSplitJob job(fs);
        EXPECT_EQ(c.split ? job.BeginSplit("img") : job.BeginRejoin("img.mode"), c.expected);
        EXPECT_NE(job.GetSetupError().Find(c.reason), -1) << job.GetSetupError().c_str();
        EXPECT_TRUE(job.IsDone());
        EXPECT_EQ(fs.Names(), before);
    }
}

// The lengths measured by Begin are held against what is really read. Growth has to fail too,
// otherwise the job would succeed with an output that covers only the older part of the file.
TEST(Inputs, ThatChangeLengthDuringTheJobFailIt)
{
    Pair pair;
    const Bytes image = ThirtySectors();
    ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
    const struct
    {
        const char* name;
        bool split;
        void (*change)(CMemoryFileSystem& fs);
    } cases[] = {
        {"image grows", true, [](CMemoryFileSystem& fs) { fs.m_growSuffix = "img"; }},
        {"image shrinks", true, [](CMemoryFileSystem& fs) { fs.Truncate("img", 5000); }},
        {"mode file grows", false, [](CMemoryFileSystem& fs) { fs.m_growSuffix = "img.mode"; }},
        {"data file grows", false, [](CMemoryFileSystem& fs) { fs.m_growSuffix = "img.data"; }},
        {"data file shrinks", false,
         [](CMemoryFileSystem& fs) { fs.Truncate("img.data", 20 * 2048); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        fs.Put("img", image);
        fs.Put("img.mode", pair.mode);
        fs.Put("img.data", pair.data);
        CSplitJob job(fs);
        // All three files exist in either direction, so the outputs must be replaceable for Begin
        // to accept them.
        job.SetReplace(true);
        ASSERT_EQ(c.split ? job.BeginSplit("img") : job.BeginRejoin("img.mode"), JobSetup::Ok);
        c.change(fs); // after its length was measured
        RunToEnd(job);
        EXPECT_EQ(job.GetOutcome(), JobOutcome::ReadFailed) << job.GetOutcomeText().c_str();
        EXPECT_EQ(fs.Names(), (std::vector<std::string>{"img", "img.data", "img.mode"}));
    }
}

// Apart from the two "exists" rows, replacing is allowed, so the refusal must come from another
// rule. The linked rows give one file two names: replacing the output would destroy the input, and
// comparing names alone would miss it.
TEST(Outputs, AreRefusedAtSetUpWhenTheyCannotBeWritten)
{
    const struct
    {
        const char* name;
        bool split;
        bool replace;
        void (*arm)(CMemoryFileSystem& fs);
        JobSetup expected;
        const char* reason;
    } cases[] = {
        {"data file exists", true, false,
         [](CMemoryFileSystem& fs) { fs.Put("img.data", Bytes(3, 1)); }, JobSetup::DataFailed,
         "exists"},
        {"folder at the mode file's name", true, true,
         [](CMemoryFileSystem& fs) { fs.PutFolder("img.mode"); }, JobSetup::ModeFailed, "folder"},
        {"read-only mode file", true, true,
         [](CMemoryFileSystem& fs) { fs.Put("img.mode", Bytes(3, 1), 0444); }, JobSetup::ModeFailed,
         "read-only"},
        {"data file is the image", true, true,
         [](CMemoryFileSystem& fs) { fs.Link("img", "img.data"); }, JobSetup::DataFailed,
         "being read"},
        {"image exists", false, false, [](CMemoryFileSystem& fs) { fs.Put("x", Bytes(3, 1)); },
         JobSetup::ImageFailed, "exists"},
        {"image is the data file", false, true,
         [](CMemoryFileSystem& fs) { fs.Link("x.data", "x"); }, JobSetup::ImageFailed,
         "being read"},
        {"folder at the image's name", false, true,
         [](CMemoryFileSystem& fs) { fs.PutFolder("x"); }, JobSetup::ImageFailed, "folder"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        fs.Put("img", ThirtySectors());
        // The smallest valid pair: one all-zero sector, which needs no data.
        fs.Put("x.mode", Bytes{0x00});
        fs.Put("x.data", Bytes());
        c.arm(fs);
        const auto before = fs.Names();
        CSplitJob job(fs);
        job.SetReplace(c.replace);
        EXPECT_EQ(c.split ? job.BeginSplit("img") : job.BeginRejoin("x.mode"), c.expected);
        EXPECT_NE(job.GetSetupError().Find(c.reason), -1) << job.GetSetupError().c_str();
        // The path reported is that of the output at fault, not of the input the job was begun
        // with.
        EXPECT_EQ(job.GetSetupPath(),
                  c.split ? (c.expected == JobSetup::DataFailed ? "img.data" : "img.mode") : "x");
        EXPECT_EQ(fs.Names(), before);
    }
}

// Protection goes by the file's identity and not by its name: only "other" is protected, but
// "img.mode" is a link to it and has to be refused as well, even with replacing allowed.
TEST(Outputs, ProtectedFilesAreNeverWritten)
{
    CMemoryFileSystem fs;
    fs.Put("img", ThirtySectors());
    fs.Put("other", Bytes(7, 7));
    fs.Link("other", "img.mode");
    FileStatus status;
    ASSERT_TRUE(fs.Stat("other", status));
    CSplitJob job(fs);
    job.SetReplace(true);
    job.ProtectFiles({status.id});
    EXPECT_EQ(job.BeginSplit("img"), JobSetup::ModeFailed);
    Bytes kept;
    fs.Get("other", kept);
    EXPECT_EQ(kept, Bytes(7, 7));
}

TEST(Outputs, AFileThatAppearsDuringTheJobIsNeverReplaced)
{
    for (const char* appears : {"img.data", "img.mode"})
    {
        SCOPED_TRACE(appears);
        CMemoryFileSystem fs;
        fs.Put("img", ThirtySectors());
        CSplitJob job(fs);
        ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok);
        job.Step();
        // Begin has already found the name free, so only the commit can notice this file.
        // Replacing was not allowed, and that still holds at the end of the job.
        fs.Put(appears, Bytes(4, 4));
        RunToEnd(job);
        EXPECT_EQ(job.GetOutcome(), JobOutcome::WriteFailed) << job.GetOutcomeText().c_str();
        EXPECT_NE(job.GetOutcomeText().Find(appears), -1) << job.GetOutcomeText().c_str();
        // Nothing of the new pair took a name: no half pair beside the other program's file.
        EXPECT_EQ(fs.Names(), Sorted({"img", appears}));
        Bytes kept;
        fs.Get(appears, kept);
        EXPECT_EQ(kept, Bytes(4, 4));
    }
}

// With both old files present the commit makes four renames, and each round lets a different one
// fail. When the second fails, for instance, the old data file has already moved and must be moved
// back.
TEST(Outputs, AReplacingCommitIsAllOrNothingWhicheverRenameFails)
{
    const Bytes image = ThirtySectors();
    Pair pair;
    ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
    // Renames: the old data and mode files step aside, then the new ones take their names.
    for (int failAt = 1; failAt <= 4; ++failAt)
    {
        SCOPED_TRACE(failAt);
        CMemoryFileSystem fs;
        fs.Put("img", image);
        fs.Put("img.data", Bytes(3, 0xD));
        fs.Put("img.mode", Bytes(3, 0xE));
        fs.m_failRenameAt = failAt;
        CSplitJob job(fs);
        job.SetReplace(true);
        ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok);
        RunToEnd(job);
        EXPECT_EQ(job.GetOutcome(), JobOutcome::WriteFailed);
        EXPECT_EQ(job.GetOutcomeText().Find(".part"), -1) << "names the final name";
        EXPECT_EQ(fs.Names(), (std::vector<std::string>{"img", "img.data", "img.mode"}));
        Bytes data, mode;
        fs.Get("img.data", data);
        fs.Get("img.mode", mode);
        EXPECT_EQ(data, Bytes(3, 0xD));
        EXPECT_EQ(mode, Bytes(3, 0xE));
    }
    {
        // Only one of the two outputs exists beforehand: the old data file is replaced, the mode
        // file is new, and no file that stepped aside remains.
        CMemoryFileSystem fs;
        fs.Put("img", image);
        fs.Put("img.data", Bytes(3, 0xD));
        CSplitJob job(fs);
        job.SetReplace(true);
        ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok);
        RunToEnd(job);
        ASSERT_EQ(job.GetOutcome(), JobOutcome::Succeeded);
        Bytes data;
        fs.Get("img.data", data);
        EXPECT_EQ(data, pair.data);
        EXPECT_EQ(fs.Names(), (std::vector<std::string>{"img", "img.data", "img.mode"}));
    }
}

// The mode of the input, here access for its owner only, passes to both outputs, so a private
// image does not become readable through its pair.
TEST(Outputs, TakeTheInputsPermissions)
{
    CMemoryFileSystem fs;
    fs.Put("img", ThirtySectors(), 0600);
    CSplitJob job(fs);
    ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok);
    RunToEnd(job);
    ASSERT_EQ(job.GetOutcome(), JobOutcome::Succeeded);
    EXPECT_EQ(fs.Permissions("img.data"), 0600u);
    EXPECT_EQ(fs.Permissions("img.mode"), 0600u);
}

TEST(Verify, ChecksWhatWasWrittenBeforeAnythingTakesAName)
{
    const Bytes image = ThirtySectors();
    for (const char* corrupt : {"", "img.data.part", "img.mode.part"})
    {
        SCOPED_TRACE(corrupt);
        CMemoryFileSystem fs;
        fs.Put("img", image);
        // The spoilt file is a temporary one, so the damage can be found while the final names are
        // still untaken.
        fs.m_corruptWriteSuffix = corrupt;
        CSplitJob job(fs);
        job.SetVerify(true);
        ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok);
        RunToEnd(job);
        if (*corrupt == '\0')
        {
            ASSERT_EQ(job.GetOutcome(), JobOutcome::Succeeded) << job.GetOutcomeText().c_str();
            // Verifying goes through the image a second time, and the count includes both passes.
            EXPECT_EQ(job.GetImageBytes(), 2 * image.size());
            EXPECT_EQ(fs.Names(), (std::vector<std::string>{"img", "img.data", "img.mode"}));
            continue;
        }
        EXPECT_EQ(job.GetOutcome(), JobOutcome::VerifyFailed) << job.GetOutcomeText().c_str();
        EXPECT_EQ(fs.Names(), std::vector<std::string>{"img"});
    }
}

TEST(Verify, NamesTheOffsetOfTheSectorThatDiffers)
{
    // A zero sector stores no payload: the first data written, and spoilt, is the second
    // sector's.
    std::vector<Bytes> sectors = {Bytes(SECTOR_SIZE, 0)};
    // Starts at 1 because the zero sector has index 0 and frame 150; with other addresses these
    // sectors would be stored whole.
    for (int i = 1; i < 30; ++i)
        sectors.push_back(MakeSector(SECTOR_MODE1, 150 + i, Bytes(2048, 0x5A)));
    CMemoryFileSystem fs;
    fs.Put("img", Concat(sectors));
    fs.m_corruptWriteSuffix = "img.data.part";
    CSplitJob job(fs);
    job.SetVerify(true);
    ASSERT_EQ(job.BeginSplit("img"), JobSetup::Ok);
    RunToEnd(job);
    EXPECT_EQ(job.GetOutcome(), JobOutcome::VerifyFailed) << job.GetOutcomeText().c_str();
    // The second sector starts at 1 * 2352. The text gives where that sector begins, not the first
    // byte that differs.
    EXPECT_EQ(job.GetOutcomeText(),
              "The new pair does not rebuild the image \"img\": the sector at byte 2352 differs.");
}

// With a hundred temporary names already taken, the job must still find a free one. At the end
// there are the image and its pair, plus the 100 leftovers: one without a number and 99 numbered.
TEST(Disk, ReplacingKeepsNoTemporariesAndLeftoversDoNotMatter)
{
    ScratchDir dir;
    const auto image = dir / "disc.bin";
    WriteAll(image, ThirtySectors());
    // What killed runs of any version may have left: never in the way, never touched.
    WriteAll(dir / "disc.bin.data.part", Hex("01"));
    for (int i = 1; i < 100; ++i)
        WriteAll(dir / ("disc.bin.data.part" + std::to_string(i)), Hex("01"));
    WriteAll(dir / "disc.bin.mode", Hex("02"));
    CSplitJob job;
    job.SetReplace(true);
    ASSERT_EQ(job.BeginSplit(Utf8(image)), JobSetup::Ok) << job.GetSetupError().c_str();
    RunToEnd(job);
    ASSERT_EQ(job.GetOutcome(), JobOutcome::Succeeded) << job.GetOutcomeText().c_str();
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 3u + 100u);
    EXPECT_EQ(ReadAll(dir / "disc.bin.data").size(), 30 * 2048u);
}

// Runs both directions, each with the final check accepting and refusing. The observer has to see
// the image's bytes in order, whether they are read by a split or rebuilt by a rejoin.
TEST(Hooks, ObserverCheckAndExtraOutputGoWithTheJob)
{
    const Bytes image = ThirtySectors();
    Pair pair;
    ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
    for (const bool split : {true, false})
    {
        for (const bool accept : {true, false})
        {
            SCOPED_TRACE(std::string(split ? "split" : "rejoin") + (accept ? " accepted" : ""));
            CMemoryFileSystem fs;
            fs.Put(split ? "img" : "img.mode", split ? image : pair.mode);
            if (!split)
                fs.Put("img.data", pair.data);
            CSplitJob job(fs);
            Bytes seen;
            job.SetImageObserver([&](const BYTE* bytes, std::size_t count)
                                 { seen.insert(seen.end(), bytes, bytes + count); });
            job.SetBeforeCommit(
                [&](CString& reason)
                {
                    // The reason is set in both cases but matters only on refusal, where it
                    // becomes the job's outcome text.
                    reason = "said no";
                    return accept && seen == image; // every byte seen before the commit
                });
            // The contents come from a callback and not from a ready text. The extra file shares
            // the fate of the other outputs: it is there after success and absent after a refusal.
            job.AddExtraOutput("img.sum", [] { return CString("sum\n"); });
            ASSERT_EQ(split ? job.BeginSplit("img") : job.BeginRejoin("img.mode"), JobSetup::Ok);
            RunToEnd(job);
            EXPECT_TRUE(seen == image);
            Bytes extra;
            if (accept)
            {
                ASSERT_EQ(job.GetOutcome(), JobOutcome::Succeeded) << job.GetOutcomeText().c_str();
                ASSERT_TRUE(fs.Get("img.sum", extra));
                EXPECT_EQ(extra, (Bytes{'s', 'u', 'm', '\n'}));
                EXPECT_EQ(fs.FileCount(), 4u);
                continue;
            }
            EXPECT_EQ(job.GetOutcome(), JobOutcome::CheckFailed);
            EXPECT_EQ(job.GetOutcomeText(), "said no");
            // Just the inputs remain: the image for a split, the mode and data files for a rejoin.
            EXPECT_EQ(fs.FileCount(), split ? 1u : 2u) << "nothing written stays";
        }
    }
}
