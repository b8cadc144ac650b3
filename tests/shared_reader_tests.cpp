// The shared reader of archives: many threads reading members of two archives through one small
// cache get every byte right; a damaged extent fails every read that touches it and only those;
// and a read-ahead whose thread cannot start leaves the extent to the read that needs it.

#include "archive/archive_ops.h"
#include "archive/shared_reader.h"
#include "support/test_support.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <system_error>
#include <thread>

namespace
{
/// Sectors of every class from frame `frame` on, zeroed tails among them, then `tail` bytes.
Bytes Image(std::mt19937& rng, std::uint32_t count, std::uint32_t frame, std::size_t tail)
{
    std::vector<Bytes> sectors;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        Bytes data = RandomBytes(rng, 2336);
        std::fill(data.begin() + static_cast<long>(rng() % 2336), data.end(), 0);
        sectors.push_back(MakeSector(1 + static_cast<int>(i % 4), frame + i, data,
                                     static_cast<std::uint32_t>(rng())));
    }
    sectors.push_back(RandomBytes(rng, tail));
    return Concat(sectors);
}

/// Packs `image` in `fs` into NAME.zorv beside it, in extents of 7 sectors.
void PackImage(CMemoryFileSystem& fs, const std::string& image, const Bytes& bytes)
{
    fs.Put(image, bytes);
    PackOptions options;
    options.tuning.engineSectors = 7;
    options.tuning.rawBytes = 1000;
    PackReport report;
    const ArchiveResult result = Pack(fs, image.c_str(), options, {}, report);
    ASSERT_TRUE(result.Succeeded()) << result.message;
}

/// Reads `count` bytes of member 0 from `offset` and compares them with the image.
::testing::AssertionResult ReadsBack(CSharedReader& reader, const Bytes& image, std::size_t offset,
                                     std::size_t count)
{
    Bytes out(count);
    UINT got = 0;
    ArchiveResult failure;
    if (!reader.ReadAt(0, offset, out.data(), static_cast<UINT>(count), got, failure))
        return ::testing::AssertionFailure() << failure.message;
    const std::size_t want = offset >= image.size() ? 0 : std::min(count, image.size() - offset);
    if (got != want)
        return ::testing::AssertionFailure() << got << " bytes, not " << want;
    if (!std::equal(out.begin(), out.begin() + got, image.begin() + static_cast<long>(offset)))
        return ::testing::AssertionFailure() << "other bytes at " << offset << " + " << count;
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(SharedReader, ThreadsReadingTwoArchivesThroughOneSmallCacheGetEveryByte)
{
    std::mt19937 rng(21);
    CMemoryFileSystem fs;
    const Bytes first = Image(rng, 90, FIRST_FRAME, 1111);
    const Bytes second = Image(rng, 70, FIRST_FRAME + 500, 0);
    PackImage(fs, "first.bin", first);
    PackImage(fs, "second.bin", second);
    CArchiveReader archives[2]{CArchiveReader(fs), CArchiveReader(fs)};
    for (CArchiveReader& archive : archives)
        archive.SetIndexBlocks(2, 1); // the index's blocks read again and again too
    ASSERT_EQ(archives[0].Open("first.zorv"), ArchiveOutcome::Succeeded);
    ASSERT_EQ(archives[1].Open("second.zorv"), ArchiveOutcome::Succeeded);
    ASSERT_GT(archives[0].GetExtentCount(), 4u);
    // Fewer extents kept than the threads read at once: each is decoded again and again.
    CExtentCache cache(2);
    CSharedReader readers[2]{{archives[0], cache, true}, {archives[1], cache, true}};
    const Bytes* images[2] = {&first, &second};

    std::vector<std::future<std::string>> threads;
    for (unsigned t = 0; t < 6; ++t)
        threads.push_back(std::async(
            std::launch::async,
            [&, t]() -> std::string
            {
                std::mt19937 own(t);
                const unsigned which = t % 2;
                const Bytes& image = *images[which];
                // Sequentially in reads of the kernel's size, then at random places.
                for (std::size_t at = 0; at < image.size() + 4096; at += 4096)
                    if (const auto read = ReadsBack(readers[which], image, at, 4096); !read)
                        return read.message();
                for (int i = 0; i < 300; ++i)
                {
                    const std::size_t at = own() % (image.size() + 100);
                    const auto read = ReadsBack(readers[which], image, at, 1 + own() % 20000);
                    if (!read)
                        return read.message();
                }
                return {};
            }));
    for (auto& thread : threads)
        EXPECT_EQ(thread.get(), "");
}

TEST(SharedReader, ADamagedExtentFailsTheReadsThatTouchItFromEveryThread)
{
    std::mt19937 rng(22);
    CMemoryFileSystem fs;
    const Bytes image = Image(rng, 60, FIRST_FRAME, 500);
    PackImage(fs, "disc.bin", image);
    ExtentEntry damaged;
    {
        CArchiveReader reader(fs);
        ASSERT_EQ(reader.Open("disc.zorv"), ArchiveOutcome::Succeeded);
        ASSERT_TRUE(reader.GetExtent(reader.GetExtentCount() / 2, damaged));
    }
    Bytes bytes;
    fs.Get("disc.zorv", bytes);
    bytes[damaged.a.offset + damaged.a.stored / 2] ^= 0x20;
    fs.Put("disc.zorv", bytes);
    CArchiveReader archive(fs);
    ASSERT_EQ(archive.Open("disc.zorv"), ArchiveOutcome::Succeeded);
    CExtentCache cache;
    CSharedReader reader(archive, cache, true);

    std::vector<std::future<void>> threads;
    for (int t = 0; t < 4; ++t)
        threads.push_back(std::async(
            std::launch::async,
            [&]
            {
                // Read ahead into the damage from before it, then into it, then beside it.
                for (ULONGLONG at = 0; at + SECTOR_SIZE <= damaged.memberOffset; at += SECTOR_SIZE)
                    EXPECT_TRUE(ReadsBack(reader, image, at, SECTOR_SIZE));
                for (const ULONGLONG at : {damaged.memberOffset - 10, damaged.memberOffset,
                                           damaged.memberOffset + damaged.length - 1})
                {
                    Bytes out(100);
                    UINT got = 7;
                    ArchiveResult failure;
                    EXPECT_FALSE(reader.ReadAt(0, at, out.data(), 100, got, failure)) << at;
                    EXPECT_EQ(got, 0u) << "no byte is claimed";
                    EXPECT_EQ(failure.outcome, ArchiveOutcome::Damaged);
                    EXPECT_NE(failure.message.str().find("member \"disc.bin\", sectors "),
                              std::string::npos)
                        << failure.message;
                }
                EXPECT_TRUE(ReadsBack(reader, image, damaged.memberOffset + damaged.length, 3000));
            }));
    for (auto& thread : threads)
        thread.get();
    // CArchiveReader::ReadAt reads through one of its own, and says the same.
    Bytes out(10);
    UINT got = 0;
    EXPECT_FALSE(archive.ReadAt(0, damaged.memberOffset, out.data(), 10, got));
    EXPECT_EQ(archive.GetErrorOutcome(), ArchiveOutcome::Damaged);
    EXPECT_NE(archive.GetErrorText().str().find("is damaged: member \"disc.bin\""),
              std::string::npos)
        << archive.GetErrorText();
}

TEST(SharedReader, AReadAheadWhoseThreadCannotStartLeavesTheExtentToItsReader)
{
    std::mt19937 rng(23);
    // Kept alive by the reading thread too: a read that never ends must not outlive them.
    struct Setup
    {
        CMemoryFileSystem fs;
        Bytes image;
        CArchiveReader archive{fs};
        int starts = 0;
        CExtentCache cache{8, 16u << 20,
                           [this](std::function<void()>) -> std::thread
                           {
                               ++starts;
                               throw std::system_error(
                                   std::make_error_code(std::errc::resource_unavailable_try_again));
                           }};
        std::unique_ptr<CSharedReader> reader;
    };
    auto setup = std::make_shared<Setup>();
    setup->image = Image(rng, 40, FIRST_FRAME, 0);
    PackImage(setup->fs, "disc.bin", setup->image);
    ASSERT_EQ(setup->archive.Open("disc.zorv"), ArchiveOutcome::Succeeded);
    setup->reader = std::make_unique<CSharedReader>(setup->archive, setup->cache, true);

    // Sequential reads: each extent's second half asks for the next one ahead.
    std::packaged_task<std::string()> read(
        [setup]() -> std::string
        {
            try
            {
                for (std::size_t at = 0; at < setup->image.size(); at += SECTOR_SIZE)
                    if (const auto r = ReadsBack(*setup->reader, setup->image, at, SECTOR_SIZE); !r)
                        return r.message();
            }
            catch (const std::exception& e)
            {
                return std::string("the read threw: ") + e.what();
            }
            return {};
        });
    std::future<std::string> done = read.get_future();
    std::thread(std::move(read)).detach();
    // Not a measure of speed: a read that waits for an extent nobody decodes never ends.
    ASSERT_EQ(done.wait_for(std::chrono::minutes(2)), std::future_status::ready)
        << "a read waits for ever for an extent whose read-ahead never started";
    EXPECT_EQ(done.get(), "");
    EXPECT_GT(setup->starts, 0) << "no read-ahead was tried";
}
