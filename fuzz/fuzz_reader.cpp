// The pair reader against the rejoin on an arbitrary pair: it refuses exactly the pairs the
// rejoin refuses, with the same outcome and words, and every range it reads, in any order, is
// that range of the image the rejoin writes.
//
// Input: as fuzz_rejoin's: 2 bytes giving where the mode file ends and the data file begins, a
// byte that seeds the order and sizes of the reads, then the two files' bytes.

#include "fuzz_support.h"
#include "image_recipe.h"
#include "split/pair_reader.h"

#include <cstring>
#include <random>

namespace
{
const std::string IMAGE = "pair.bin";
const std::string MODE = IMAGE + ".mode";

/// Reads `count` bytes at `offset` and compares them with the rejoin's image.
void CheckRead(CPairReader& reader, const CMemoryFileSystem::Bytes& image, std::uint64_t offset,
               std::size_t count)
{
    std::vector<std::uint8_t> got(count);
    UINT n = 0;
    FUZZ_CHECK(reader.Read(offset, got.data(), static_cast<UINT>(count), n), "read failed: %s",
               reader.GetErrorText().c_str());
    const std::size_t expected =
        offset >= image.size() ? 0 : std::min<std::size_t>(count, image.size() - offset);
    FUZZ_CHECK(n == expected, "read %u bytes at %llu, the image has %zu there", n,
               static_cast<unsigned long long>(offset), expected);
    FUZZ_CHECK(n == 0 || std::memcmp(got.data(), image.data() + offset, n) == 0,
               "bytes at %llu (%u of them) differ from the rejoin's",
               static_cast<unsigned long long>(offset), n);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CInputReader in(data, size);
    const std::uint16_t split = in.Word();
    const std::uint8_t seed = in.Byte();
    const std::size_t head = std::min<std::size_t>(size, 3);
    const std::uint8_t* body = data + head;
    const std::size_t bodySize = size - head;
    const std::size_t modeSize = split % (bodySize + 1);

    CMemoryFileSystem fs;
    fs.Put(MODE, CMemoryFileSystem::Bytes(body, body + modeSize));
    fs.Put(IMAGE + ".data", CMemoryFileSystem::Bytes(body + modeSize, body + bodySize));
    CPairReader reader(fs);
    const JobOutcome opened = reader.Open(MODE.c_str());
    CSplitJob rejoin(fs);
    FUZZ_CHECK(rejoin.BeginRejoin(MODE.c_str()) == JobSetup::Ok, "%s",
               rejoin.GetSetupError().c_str());
    RunJob(rejoin);
    FUZZ_CHECK(opened == rejoin.GetOutcome(), "reader %d (%s), rejoin %d (%s)",
               static_cast<int>(opened), reader.GetErrorText().c_str(),
               static_cast<int>(rejoin.GetOutcome()), rejoin.GetOutcomeText().c_str());
    if (opened != JobOutcome::Succeeded)
    {
        FUZZ_CHECK(reader.GetErrorText() == rejoin.GetOutcomeText(), "reader: %s\nrejoin: %s",
                   reader.GetErrorText().c_str(), rejoin.GetOutcomeText().c_str());
        return 0;
    }

    CMemoryFileSystem::Bytes image;
    fs.Get(IMAGE, image);
    FUZZ_CHECK(reader.GetImageSize() == image.size(), "size %llu, the rejoin wrote %zu",
               static_cast<unsigned long long>(reader.GetImageSize()), image.size());
    std::minstd_rand rng(seed + 1u);
    for (int i = 0; i < 24; ++i)
        CheckRead(reader, image, rng() % (image.size() + SECTOR_SIZE),
                  rng() % (i % 4 == 0 ? 70 * SECTOR_SIZE : 3 * SECTOR_SIZE));
    // Then the whole image in order, in at most about 32 reads.
    const std::size_t chunk =
        std::max<std::size_t>(1 + (seed * 97u) % (5 * SECTOR_SIZE), image.size() / 32 + 1);
    for (std::size_t offset = 0; offset <= image.size(); offset += chunk)
        CheckRead(reader, image, offset, chunk);
    return 0;
}
