/*
 * Checks that a CPairReader gives back, at any offset and length, the bytes that a rejoin of the
 * same mode and data files would write. Generators build sectors of each kind, a split turns them
 * into pairs, and the pairs go into a memory file system under fixed names, where a fresh reader
 * opens them. Two helpers compare single reads and a whole sweep of reads with the expected image,
 * and most tests end in one of them. The remaining tests cover damaged pairs, faults put in before
 * or after the open, and a second reader that takes over the index of the first. Faults have to be
 * armed at the right moment, because the open already reads the mode file while later reads go
 * back to both files.
 */
#include "sector/edc_ecc.h"
#include "split/pair_reader.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace
{
// The cut is drawn from 0 to `length` inclusive, hence the + 1: a draw of 0 zeroes the whole
// payload and a draw of `length` leaves it random. Both ends matter to a split that removes
// trailing zeros.
Bytes EndingInZeros(std::mt19937& rng, std::size_t length)
{
    Bytes d = RandomBytes(rng, length);
    std::fill(d.begin() + static_cast<long>(rng() % (length + 1)), d.end(), 0);
    return d;
}

/// Sector `index` of a mixed image: every class, stored EDC and parity, sectors stored whole.
Bytes MixedSector(std::mt19937& rng, std::uint32_t index)
{
    const std::uint32_t frame = FIRST_FRAME + index;
    // The kind depends on the index alone, so an image of 11 or more sectors holds them all; 64
    // sectors hold each at least five times. Only the contents come from `rng`.
    switch (index % 11)
    {
    case 0:
        return MakeSector(SECTOR_MODE1, frame, EndingInZeros(rng, 2048));
    case 1:
        return Bytes(SECTOR_SIZE, 0);
    case 2:
        return MakeSector(SECTOR_MODE2_FORM1, frame, EndingInZeros(rng, 2048),
                          static_cast<std::uint32_t>(rng()));
    case 3:
        return MakeSector(SECTOR_MODE2_FORM2, frame, EndingInZeros(rng, 2324),
                          static_cast<std::uint32_t>(rng()));
    case 4: // formless Mode 2: the subheader copies differ
    {
        Bytes s = MakeSector(SECTOR_MODE2, frame, EndingInZeros(rng, 2336));
        // XOR with a nonzero constant can't give the same byte back, so the two copies differ
        // whatever the random payload holds. A first byte of 0x00, say, gets a copy of 0x5A.
        s[SUBHEADER_COPY_OFFSET] = static_cast<std::uint8_t>(s[SUBHEADER_OFFSET] ^ 0x5A);
        return s;
    }
    case 5: // no sync pattern: stored whole
        return RandomBytes(rng, SECTOR_SIZE);
    case 6: // EDC stored
    {
        Bytes s = MakeSector(SECTOR_MODE1, frame, RandomBytes(rng, 2048));
        // Changed after the sector is built, so the parity still belongs to the right EDC and only
        // the EDC has to be kept.
        s[EDC_OFFSET_MODE1 + 1] ^= 0xFF;
        return s;
    }
    case 7: // parity stored
    {
        Bytes s = MakeSector(SECTOR_MODE2_FORM1, frame, RandomBytes(rng, 2048), 0x01020304);
        // One flipped bit in the parity leaves payload and EDC matching, the reverse of the case
        // above.
        s[ECC_OFFSET + 100] ^= 0x40;
        return s;
    }
    case 8: // Form 2 with a zero EDC
    {
        Bytes s = MakeSector(SECTOR_MODE2_FORM2, frame, RandomBytes(rng, 2324), 0x01022003);
        // The EDC of Form 2 is the last field of the sector, so filling to the end clears it and
        // nothing else.
        std::fill(s.begin() + EDC_OFFSET_FORM2, s.end(), 0);
        return s;
    }
    case 9: // an address the pair cannot rebuild: stored whole
        return MakeSector(SECTOR_MODE1, frame + 7, RandomBytes(rng, 2048));
    default: // EDC and parity both stored
    {
        Bytes s = MakeSector(SECTOR_MODE1, frame, EndingInZeros(rng, 2048));
        s[EDC_OFFSET_MODE1] ^= 0x80;
        // The very last byte of the sector, so a stored parity that is cut short by even one byte
        // shows up.
        s[ECC_OFFSET + ECC_SIZE - 1] ^= 0x01;
        return s;
    }
    }
}

// Whole sectors first, then `tail` random bytes, which form a partial last sector if they are
// fewer than SECTOR_SIZE. MixedImage(150, 1000, 3) is 150 * 2352 + 1000 = 353800 bytes. One
// generator feeds every part in order, so a seed fixes the image.
Bytes MixedImage(std::uint32_t sectors, std::size_t tail, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<Bytes> parts;
    for (std::uint32_t i = 0; i < sectors; ++i)
        parts.push_back(MixedSector(rng, i));
    parts.push_back(RandomBytes(rng, tail));
    return Concat(parts);
}

// One pair with the bytes expected from it. `name` is a bare pointer, so it has to point at a
// string literal or something else that outlives the case.
struct PairCase
{
    const char* name;
    Pair pair;
    Bytes image; ///< what a rejoin writes
};

/// Pairs made by the split (zeros kept, removed, toggled) and pairs with records the split never
/// writes; `image` is what the rejoin makes of each.
std::vector<PairCase> PairCases()
{
    struct Source
    {
        const char* name;
        Bytes image;
        int removeZeros; // 0 never, 1 always, 2 every other sector
    };
    // The order counts: SequentialReadsInAnySizeRebuildTheImage picks its case by index, so new
    // sources belong at the end.
    const Source sources[] = {
        {"every class, 200 sectors", MixedImage(200, 0, 1), 0},
        {"every class, zeros removed", MixedImage(200, 0, 2), 1},
        {"zeros removed now and then, a partial last sector", MixedImage(150, 1000, 3), 2},
        {"a partial last sector of one byte", MixedImage(64, 1, 4), 0},
        {"a partial last sector after exactly one index entry", MixedImage(64, 2351, 5), 1},
        {"only a partial sector", MixedImage(0, 100, 6), 0},
        {"one sector", MixedImage(1, 0, 7), 0},
        {"empty", Bytes(), 0},
    };
    std::vector<PairCase> cases;
    for (const auto& s : sources)
    {
        PairCase c{s.name, {}, s.image};
        // Declared inside the loop so that each source starts its count afresh. The callback
        // raises it only when `removeZeros` is 2 and then answers yes, no, yes, no: 1 % 2 is 1, 2
        // % 2 is 0.
        int asked = 0;
        const int removeZeros = s.removeZeros;
        // Failures are thrown because the fatal gtest assertions can't be used in a function that
        // returns a value.
        if (SplitBytes(s.image, c.pair,
                       [&] { return removeZeros == 1 || (removeZeros == 2 && ++asked % 2); }) !=
            JobOutcome::Succeeded)
            throw std::runtime_error(std::string("split failed: ") + s.name);
        cases.push_back(std::move(c));
    }
    // Records the split never writes: class 0 with the length flag, classes 6 and 7.
    PairCase odd{"records the split never writes", {}, {}};
    // The three values take turns over 100 records, and the data file stays empty, so none of them
    // may ask for data. There is no source image here: what the rejoin makes of the records is the
    // expected result, and the reader has to agree with it.
    for (int i = 0; i < 100; ++i)
        odd.pair.mode.push_back(i % 3 == 0 ? 0x20 : (i % 3 == 1 ? 0x06 : 0x3F));
    if (RejoinBytes(odd.pair, odd.image) != JobOutcome::Succeeded)
        throw std::runtime_error("rejoin failed");
    cases.push_back(std::move(odd));
    return cases;
}

/// Puts `pair` in `fs` as "x.mode" and "x.data".
void PutPair(CMemoryFileSystem& fs, const Pair& pair)
{
    // Both names share the stem "x", since the tests open the pair by its mode file alone. The
    // parameter `fs` hides the namespace alias of that name in here.
    fs.Put("x.mode", pair.mode);
    fs.Put("x.data", pair.data);
}

/// Reads `count` bytes at `offset` and checks them against `image`.
void ExpectRead(CPairReader& reader, const Bytes& image, std::uint64_t offset, std::size_t count)
{
    SCOPED_TRACE("offset " + std::to_string(offset) + ", " + std::to_string(count) + " bytes");
    // A read is cut at the end of the image: 100 bytes at offset 90 of a 100-byte image give 10.
    // The comparison comes first because `image.size() - offset` would wrap around for an offset
    // past the end.
    const std::size_t expected =
        offset >= image.size()
            ? 0
            : static_cast<std::size_t>(std::min<std::uint64_t>(count, image.size() - offset));
    // One byte more than is asked for, as a guard behind the data; it also keeps got[n] valid when
    // n equals `count`, and when `count` is 0.
    Bytes got(count + 1, 0xCD);
    // A value that no read here returns, so a reader that leaves the count unset is caught.
    UINT n = 12345;
    ASSERT_TRUE(reader.Read(offset, got.data(), static_cast<UINT>(count), n))
        << reader.GetErrorText().c_str();
    // Has to be fatal: the lines below use `n` to index both buffers. It leaves only this helper,
    // so the caller goes on with its next read.
    ASSERT_EQ(n, expected);
    // The start is held to the end of the image, because an iterator past it is invalid even when
    // there are no bytes to compare.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(n),
                           image.begin() +
                               static_cast<long>(std::min<std::uint64_t>(offset, image.size()))))
        << "bytes differ";
    // After a read cut at the end of the image this looks at the first byte past the valid ones,
    // not only at the guard.
    EXPECT_EQ(got[n], 0xCD) << "wrote past what it claimed";
}

/// Offsets and lengths across sector boundaries, index entries, the tail and the end.
void ExpectReadsEqualImage(CPairReader& reader, const Bytes& image)
{
    const std::uint64_t size = image.size();
    // The number of image bytes that one index entry covers. Offsets around it make the reader
    // change from one entry to the next.
    const std::uint64_t entry = CPairReader::RECORDS_PER_ENTRY * SECTOR_SIZE;
    // `size / SECTOR_SIZE * SECTOR_SIZE` is the start of the partial last sector, 352800 in an
    // image of 353800 bytes, or the end if there is none. The two conditions keep the subtractions
    // from wrapping around for small and empty images. Offsets past the end are wanted: they must
    // give zero bytes and no error.
    const std::uint64_t offsets[] = {0,
                                     1,
                                     SECTOR_SIZE - 1,
                                     SECTOR_SIZE,
                                     SECTOR_SIZE + 1,
                                     entry - 5,
                                     entry,
                                     entry + SECTOR_SIZE - 1,
                                     size / SECTOR_SIZE * SECTOR_SIZE,
                                     size > 0 ? size - 1 : 0,
                                     size > 100 ? size - 100 : 0,
                                     size,
                                     size + 1,
                                     size + 100000};
    // The last two counts ask for more sectors than the cache holds and for more bytes than the
    // image has. With the 14 offsets these make 112 reads, all through the same reader, so each
    // one meets the cache as the one before left it.
    const std::size_t counts[] = {0,
                                  1,
                                  100,
                                  SECTOR_SIZE,
                                  SECTOR_SIZE + 1,
                                  3 * SECTOR_SIZE + 7,
                                  (CPairReader::CACHED_SECTORS + 6) * SECTOR_SIZE,
                                  static_cast<std::size_t>(size) + 10};
    for (std::uint64_t offset : offsets)
        for (std::size_t count : counts)
            ExpectRead(reader, image, offset, count);

    // Reads in any order, some from the cache, some not.
    std::mt19937 rng(77);
    for (int i = 0; i < 200; ++i)
    {
        // Up to 2999 bytes past the end; the 3000 also keeps the divisor from being zero for an
        // empty image.
        const std::uint64_t offset = rng() % (size + 3000);
        // About one read in three may run to 199999 bytes, the others stay below 6000 and touch
        // four sectors at most.
        const std::size_t count = rng() % 3 == 0 ? rng() % 200000 : rng() % 6000;
        ExpectRead(reader, image, offset, count);
    }
}
} // namespace

TEST(PairReader, RandomReadsEqualTheRejoinedImage)
{
    for (const auto& c : PairCases())
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        PutPair(fs, c.pair);
        CPairReader reader(fs);
        ASSERT_EQ(reader.Open("x.mode"), JobOutcome::Succeeded) << reader.GetErrorText().c_str();
        ASSERT_EQ(reader.GetImageSize(), c.image.size());
        // Rounded up, so a partial last sector counts as one: 353800 bytes give (353800 + 2351) /
        // 2352 = 151.
        EXPECT_EQ(reader.GetSectorCount(), (c.image.size() + SECTOR_SIZE - 1) / SECTOR_SIZE);
        ExpectReadsEqualImage(reader, c.image);
    }
}

TEST(PairReader, SequentialReadsInAnySizeRebuildTheImage)
{
    const auto cases = PairCases();
    const PairCase& c = cases[2]; // zeros removed now and then, with a partial last sector
    // From a byte at a time, which takes many reads per sector, to 1 MiB, which is more than the
    // whole image of 353800 bytes.
    for (UINT chunk : {1u, 4096u, 131072u, 1u << 20})
    {
        SCOPED_TRACE(chunk);
        CMemoryFileSystem fs;
        PutPair(fs, c.pair);
        CPairReader reader(fs);
        ASSERT_EQ(reader.Open("x.mode"), JobOutcome::Succeeded) << reader.GetErrorText().c_str();
        Bytes all, buffer(chunk);
        UINT got = 0;
        // The bytes collected so far are also the next offset. A count of zero is the only sign of
        // the end, so the loop makes one more read after the last byte; an error leaves the test
        // through the assertion and can't pass for the end.
        do
        {
            ASSERT_TRUE(reader.Read(all.size(), buffer.data(), chunk, got))
                << reader.GetErrorText().c_str();
            all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        } while (got != 0);
        EXPECT_TRUE(all == c.image);
    }
}

TEST(PairReader, ImagesPastFourGibibytesAreAddressedWhole)
{
    // 1.9 million all-zero records: a 4.47 GB image from a 1.9 MB mode file and no data.
    constexpr std::uint64_t records = 1900000;
    Pair pair;
    pair.mode.assign(records, SECTOR_ZERO);
    pair.mode.back() = SECTOR_MODE1; // the last sector has data, and its address
    std::mt19937 rng(3);
    // The address has to be the one that belongs to the last index, because the pair holds no
    // address and the reader must work it out from the sector's position.
    const Bytes last = MakeSector(SECTOR_MODE1, FIRST_FRAME + records - 1, RandomBytes(rng, 2048));
    // A Mode 1 payload is the 2048 bytes after 12 of sync and 4 of header. As the zero records
    // need no data, this is the whole data file.
    pair.data.assign(last.begin() + 16, last.begin() + 16 + 2048);
    CMemoryFileSystem fs;
    PutPair(fs, pair);
    CPairReader reader(fs);
    ASSERT_EQ(reader.Open("x.mode"), JobOutcome::Succeeded) << reader.GetErrorText().c_str();
    ASSERT_EQ(reader.GetImageSize(), records * SECTOR_SIZE);

    // 4468797648, which is above 2^32 = 4294967296: an offset cut to 32 bits anywhere on the way
    // would land in a zero sector near the start.
    const std::uint64_t lastStart = (records - 1) * SECTOR_SIZE;
    Bytes got(2 * SECTOR_SIZE);
    UINT n = 0;
    // Starts one sector early and asks for nine bytes past the end, so one read covers a zero
    // sector, the Mode 1 sector and the cut at the end of the image.
    ASSERT_TRUE(reader.Read(lastStart - SECTOR_SIZE, got.data(), 2 * SECTOR_SIZE + 9, n));
    ASSERT_EQ(n, 2 * SECTOR_SIZE);
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + SECTOR_SIZE, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::equal(last.begin(), last.end(), got.begin() + SECTOR_SIZE));
    const std::uint64_t fourGiB = 1ull << 32;
    // Ten bytes on either side of 2^32, so the range itself crosses the limit.
    ASSERT_TRUE(reader.Read(fourGiB - 10, got.data(), 20, n));
    EXPECT_EQ(n, 20u);
}

TEST(PairReader, RealImagesOnDisk)
{
    REQUIRE_TESTDATA(dataDir);
    for (const char* name : REAL_IMAGES)
    {
        SCOPED_TRACE(name);
        ScratchDir dir;
        // Read from the test data before the split runs, so the comparison doesn't depend on what
        // the split does to its copy.
        const Bytes original = ReadAll(dataDir / name);
        const auto image = dir / name;
        ASSERT_EQ(SplitCopyOnDisk(dataDir / name, image), "");
        CPairReader reader;
        ASSERT_EQ(reader.Open(Utf8(image) + ".mode"), JobOutcome::Succeeded)
            << reader.GetErrorText().c_str();
        ASSERT_EQ(reader.GetImageSize(), original.size());
        ExpectReadsEqualImage(reader, original);
    }
}

// For each damaged pair the reader's Open and a full rejoin have to report the same outcome in the
// same words. BeginRejoin still accepts these pairs and the damage shows only as the job runs,
// which is why the setup is checked apart from the outcome.
TEST(PairReader, RefusesDamagedPairsAtOpenAsTheRejoinDoes)
{
    for (const DamagedPair& c : DamagedPairs())
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        PutPair(fs, {c.mode, c.data});
        CPairReader reader(fs);
        EXPECT_EQ(reader.Open("x.mode"), c.expected) << reader.GetErrorText().c_str();
        CSplitJob rejoin(fs);
        ASSERT_EQ(rejoin.BeginRejoin("x.mode"), JobSetup::Ok);
        RunToEnd(rejoin);
        EXPECT_EQ(rejoin.GetOutcome(), c.expected);
        EXPECT_EQ(reader.GetErrorText(), rejoin.GetOutcomeText()) << "the rejoin's words";

        EXPECT_FALSE(reader.IsOpen());
        // Starts out nonzero to show that a read on a reader that isn't open sets the count to
        // zero besides failing.
        UINT got = 7;
        Bytes buffer(10);
        EXPECT_FALSE(reader.Read(0, buffer.data(), 10, got));
        EXPECT_EQ(got, 0u);
    }
}

TEST(PairReader, ReadErrorsAreErrorsNeverBytes)
{
    std::vector<Bytes> sectors;
    std::mt19937 rng(8);
    // Intact Mode 1 sectors with random payloads make positions easy to work out: sector i has
    // record i in the mode file and its 2048 bytes at i * 2048 in the data file.
    for (std::uint32_t i = 0; i < 200; ++i)
        sectors.push_back(MakeSector(SECTOR_MODE1, FIRST_FRAME + i, RandomBytes(rng, 2048)));
    const Bytes image = Concat(sectors);
    Pair pair;
    ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);

    // `opens` tells which call has to report the fault: Open itself when false, a later Read when
    // true. `arm` is a plain function pointer, so the lambdas can't capture anything.
    const struct
    {
        const char* name;
        void (*arm)(CMemoryFileSystem& fs);
        bool opens;
        bool armAfterOpen; ///< a change to files already measured
        const char* reason;
    } cases[] = {
        {"mode file unreadable",
         [](CMemoryFileSystem& fs)
         {
             fs.m_failReadSuffix = "x.mode";
             fs.m_failReadAfter = 50;
         },
         false, false, "Couldn't read the mode file \"x.mode\": Input/output error"},
        {"length unknown", [](CMemoryFileSystem& fs) { fs.m_failLength = true; }, false, false,
         "Couldn't open the mode file \"x.mode\": Input/output error"},
        {"mode file missing", [](CMemoryFileSystem& fs) { fs.Remove("x.mode"); }, false, false,
         "Couldn't open the mode file \"x.mode\": No such file or directory"},
        {"mode file is a folder", [](CMemoryFileSystem& fs) { fs.PutFolder("x.mode"); }, false,
         false, "Couldn't open the mode file \"x.mode\": it is a folder"},
        {"data file is a device", [](CMemoryFileSystem& fs) { fs.PutFolder("x.data", true); },
         false, false, "Couldn't open the data file \"x.data\": it is a device"},
        {"data file unreadable past its first sectors",
         [](CMemoryFileSystem& fs)
         {
             fs.m_failReadSuffix = "x.data";
             fs.m_failReadAfter = 5000;
         },
         true, false, "Couldn't read the data file \"x.data\": Input/output error"},
        {"data file cut after it was opened",
         [](CMemoryFileSystem& fs) { fs.Truncate("x.data", 20 * 2048); }, true, true,
         "Couldn't read the data file \"x.data\": it is shorter than when it was opened"},
        {"mode file cut after it was opened",
         [](CMemoryFileSystem& fs) { fs.Truncate("x.mode", 100); }, true, true,
         "Couldn't read the mode file \"x.mode\": it is shorter than when it was opened"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        PutPair(fs, pair);
        CPairReader reader(fs);
        if (!c.armAfterOpen)
            c.arm(fs);
        const JobOutcome opened = reader.Open("x.mode");
        if (!c.opens)
        {
            EXPECT_EQ(opened, JobOutcome::ReadFailed);
            // Only the start of the text is compared, so Open may add more after the reason. For a
            // failed read, further down, the whole text has to match.
            EXPECT_EQ(reader.GetErrorText().Find(c.reason), 0) << reader.GetErrorText().c_str();
            continue;
        }
        ASSERT_EQ(opened, JobOutcome::Succeeded) << reader.GetErrorText().c_str();
        if (c.armAfterOpen)
            c.arm(fs);
        // Needs only record 0 and the first 2048 data bytes, which lie before each of the limits
        // set above: 5000 and 20 * 2048 bytes of data, 100 records.
        ExpectRead(reader, image, 0, 2000); // read before the fault's reach (or cached)
        Bytes buffer(3 * SECTOR_SIZE);
        UINT got = 99;
        // Touches sectors 150 to 153. Their data starts at 150 * 2048 = 307200 and their records
        // at 150, beyond all those limits, and far from the sectors read just before.
        EXPECT_FALSE(reader.Read(150 * SECTOR_SIZE + 7, buffer.data(), 3 * SECTOR_SIZE, got));
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(reader.GetErrorText(), c.reason);
    }
}

// A second reader may take over the index only while both files are still the ones the first
// reader opened. Equal contents are not enough: a file replaced by a copy of itself is refused
// too.
TEST(PairReader, OpenSameSharesTheIndexOfTheVeryFilesOnly)
{
    const Bytes image = MixedImage(100, 10, 9);
    Pair pair;
    ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
    const struct
    {
        const char* name;
        void (*change)(CMemoryFileSystem& fs, const Pair& pair);
        bool same;
    } cases[] = {
        {"unchanged", [](CMemoryFileSystem&, const Pair&) {}, true},
        {"data file replaced by a copy",
         [](CMemoryFileSystem& fs, const Pair& p) { fs.Put("x.data", p.data); }, false},
        {"mode file replaced by a copy",
         [](CMemoryFileSystem& fs, const Pair& p) { fs.Put("x.mode", p.mode); }, false},
        {"mode file longer",
         [](CMemoryFileSystem& fs, const Pair&) { fs.Truncate("x.mode", 1000); }, false},
        {"data file shorter", [](CMemoryFileSystem& fs, const Pair&) { fs.Truncate("x.data", 10); },
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryFileSystem fs;
        PutPair(fs, pair);
        CPairReader first(fs);
        ASSERT_EQ(first.Open("x.mode"), JobOutcome::Succeeded) << first.GetErrorText().c_str();
        // Has to come between the two opens: the first reader must know the files as they were,
        // the second must find them changed.
        c.change(fs, pair);
        CPairReader second(fs);
        const JobOutcome opened = second.OpenSame(first);
        if (!c.same)
        {
            EXPECT_EQ(opened, JobOutcome::ReadFailed);
            EXPECT_EQ(second.GetErrorText(),
                      "The pair \"x.mode\" changed since it was first opened.");
            continue;
        }
        ASSERT_EQ(opened, JobOutcome::Succeeded) << second.GetErrorText().c_str();
        EXPECT_EQ(second.GetImageSize(), image.size());
        ExpectReadsEqualImage(second, image);
        // Closing the first reader must not take the index from the second. The read that follows
        // covers sectors 2 to 31, and the closed reader then has nothing left to give to a third.
        first.Close();
        ExpectRead(second, image, 5000, 70000); // the index outlives the first reader
        EXPECT_EQ(CPairReader(fs).OpenSame(first), JobOutcome::ReadFailed) << "nothing to share";
    }
}
