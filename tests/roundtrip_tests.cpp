/*
 * Checks that splitting an image and rejoining the pair gives back every byte, on real images on
 * disk and on generated ones in memory. The generator favours sectors that almost fit a class,
 * with one field damaged, because those are the ones a split has to store in part or whole. Each
 * image is compared with bytes kept from before the split. Seeds are fixed, so a failing image
 * comes back under the same number in the next run.
 */
#include "sector/edc_ecc.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

// The parameter is the answer given each time the split asks whether to remove zeros.
class RealImages : public testing::TestWithParam<bool>
{
};

TEST_P(RealImages, RoundTripOnDiskByteForByte)
{
    REQUIRE_TESTDATA(dataDir);
    const bool removeZeros = GetParam();
    for (const char* name : REAL_IMAGES)
    {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const Bytes original = ReadAll(dataDir / name);
        const auto image = dir / name;
        ASSERT_EQ(SplitCopyOnDisk(dataDir / name, image, [=] { return removeZeros; }), "");
        // The two files together have to be smaller than the image, so a pair that merely stores
        // all sectors whole fails here even though it would round-trip.
        const auto packed =
            fs::file_size(image.string() + ".data") + fs::file_size(image.string() + ".mode");
        EXPECT_LT(packed, original.size());

        CSplitJob rejoin;
        ASSERT_EQ(rejoin.BeginRejoin((image.string() + ".mode").c_str()), JobSetup::Ok);
        RunToEnd(rejoin);
        ASSERT_EQ(rejoin.GetOutcome(), JobOutcome::Succeeded) << rejoin.GetOutcomeText().c_str();
        EXPECT_TRUE(ReadAll(image) == original);
    }
}

// testing::Bool() gives false and true, so the runs end in /Off and /On. The prefix RemoveZeros
// also keeps them apart from the plain test below, which uses the same suite name.
INSTANTIATE_TEST_SUITE_P(RemoveZeros, RealImages, testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST(RealImages, IntactMode1GivesOneByteAndTwoKilobytesPerSector)
{
    REQUIRE_TESTDATA(dataDir);
    Pair pair;
    const Bytes image = ReadAll(dataDir / "isofs-m1.bin");
    ASSERT_EQ(SplitBytes(image, pair), JobOutcome::Succeeded);
    // A record of 0x01 is the class with no flag set: nothing but the payload is stored. The
    // 710304 bytes of image become 302 of mode and 302 * 2048 = 618496 of data.
    EXPECT_EQ(pair.mode, Bytes(302, 0x01));
    EXPECT_EQ(pair.data.size(), 302 * 2048u);
}

namespace
{
// One sector of a kind that an image can hold, at its index in the image.
Bytes RandomSector(std::mt19937& rng, std::uint32_t index)
{
    const std::uint32_t frame = FIRST_FRAME + index;
    const int kind = static_cast<int>(rng() % 14);
    // Classes 1 to 4, with a payload as long as the class takes. Kinds that make a sector of their
    // own, such as 0 and 1, ignore both.
    const int cls = 1 + static_cast<int>(rng() % 4);
    const std::size_t payload = SECTOR_CLASSES[cls].payloadLength;
    Bytes data = RandomBytes(rng, payload);
    if (rng() % 3 == 0) // payloads that end in zeros, some of them all zero
        std::fill(data.begin() + static_cast<long>(rng() % (payload + 1)), data.end(), 0);
    switch (kind)
    {
    case 0:
        return RandomBytes(rng, SECTOR_SIZE);
    case 1:
        return Bytes(SECTOR_SIZE, 0);
    case 2:
    case 3:
    case 4:
        return MakeSector(cls, frame, data, static_cast<std::uint32_t>(rng()));
    case 5: // damaged: any byte after the header
    {
        Bytes s = MakeSector(cls, frame, data, static_cast<std::uint32_t>(rng()));
        // XOR with 1 to 255 never leaves the byte as it was, so the damage is real each time.
        s[16 + rng() % (SECTOR_SIZE - 16)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        return s;
    }
    case 6: // damaged EDC or parity
    {
        Bytes s = MakeSector(cls, frame, data, static_cast<std::uint32_t>(rng()));
        // The range starts at the EDC of Mode 1; in the Mode 2 classes the first bytes of it are
        // still payload.
        s[EDC_OFFSET_MODE1 + rng() % (SECTOR_SIZE - EDC_OFFSET_MODE1)] ^= 0x01;
        return s;
    }
    case 7: // wrong address
        return MakeSector(cls, frame + 1 + rng() % 1000, data, static_cast<std::uint32_t>(rng()));
    case 8: // a damaged header byte
    {
        Bytes s = MakeSector(cls, frame, data, static_cast<std::uint32_t>(rng()));
        // Bytes 12 to 14 are the address and byte 15 is the mode, so this can also make the sector
        // look like one of another class.
        s[12 + rng() % 4] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        return s;
    }
    case 9: // Mode 0 and unknown modes
    {
        Bytes s = rng() % 2 ? Bytes(SECTOR_SIZE, 0) : RandomBytes(rng, SECTOR_SIZE);
        std::memcpy(s.data(), SYNC_PATTERN.data(), SYNC_SIZE);
        WriteAddress(s.data(), frame);
        // Gives 0 or 3 to 255, never 1 or 2, the modes that have classes. Written last, over the
        // random or zero body.
        s[15] = static_cast<std::uint8_t>(rng() % 2 ? 0 : 3 + rng() % 253);
        return s;
    }
    case 10: // Mode 1 with intermediate bytes set
    {
        Bytes s = MakeSector(SECTOR_MODE1, frame, data);
        s[INTERMEDIATE_OFFSET_MODE1 + rng() % 8] = 1;
        return s;
    }
    case 11: // Form 2 with a zero EDC
    {
        Bytes s = MakeSector(SECTOR_MODE2_FORM2, frame, data, static_cast<std::uint32_t>(rng()));
        std::fill(s.begin() + EDC_OFFSET_FORM2, s.end(), 0);
        return s;
    }
    case 12: // a sync pattern and little else
    {
        Bytes s(SECTOR_SIZE, 0);
        std::memcpy(s.data(), SYNC_PATTERN.data(), SYNC_SIZE);
        return s;
    }
    default: // EDC right, parity computed over a wrong EDC
    {
        Bytes s = MakeSector(SECTOR_MODE1, frame, data);
        // The order matters: the EDC is spoiled first, then the parity is computed over it, so the
        // parity fits a stored EDC that doesn't fit the data. P goes before Q because the Q
        // diagonals run over the P bytes.
        s[EDC_OFFSET_MODE1] ^= 0x80;
        ComputeEccP(s.data() + 12);
        ComputeEccQ(s.data() + 12);
        return s;
    }
    }
}
} // namespace

TEST(Property, GeneratedImagesRoundTrip)
{
    std::mt19937 rng(20261215);
    for (int n = 0; n < 2000; ++n)
    {
        const std::uint32_t count = rng() % 24;
        std::vector<Bytes> sectors;
        for (std::uint32_t i = 0; i < count; ++i)
            sectors.push_back(RandomSector(rng, i));
        Bytes image = Concat(sectors);
        if (rng() % 4 == 0)
        {
            // 1 to 2351 bytes, so the tail is never empty and never a whole sector. With a `count`
            // of 0 it is the entire image.
            const Bytes tail = RandomBytes(rng, 1 + rng() % (SECTOR_SIZE - 1));
            image.insert(image.end(), tail.begin(), tail.end());
        }
        const unsigned mode = rng() % 3; // zeros kept, removed, toggled at random
        // A generator of its own: the number of questions the split asks can't shift the images
        // that follow, and image n gets the same answers each run.
        std::mt19937 toggles(static_cast<std::uint32_t>(n));
        Pair pair;
        ASSERT_EQ(
            SplitBytes(image, pair, [&] { return mode == 1 || (mode == 2 && toggles() % 2); }),
            JobOutcome::Succeeded)
            << "image " << n;
        Bytes back;
        ASSERT_EQ(RejoinBytes(pair, back), JobOutcome::Succeeded) << "image " << n;
        ASSERT_TRUE(back == image) << "image " << n << " does not round-trip";
    }
}
