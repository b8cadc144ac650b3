// Split an image built from the input, rejoin the pair, and require the same bytes back; then
// split it again with a fault (failed write, read, flush or rename, or an abandoned job) and
// require that a failed job leaves nothing behind.
//
// Input: 4 bytes of trailing-zero answers, a fault byte, 2 bytes of fault position, then the
// sectors as image_recipe.h describes them.

#include "fuzz_support.h"
#include "image_recipe.h"

namespace
{
// Each input first goes through a clean split and rejoin, and the resulting pair is the reference
// for one chosen fault. Its sizes tell where a write fault can strike and whether the faulty split
// has to fail, and its bytes are what a split that still succeeds must reproduce. Both splits
// therefore need the same trailing-zero bits. Each stage has its own memory file system, so only
// the image and the pair carry over.
const std::string IMAGE = "image.bin";
const std::string REBUILT = "rebuilt.bin";

// The fault byte modulo FAULT_COUNT is cast to this type, so the values must run from 0 without
// gaps and match the count: byte 13 gives 13 % 8 = 5, Flush. Reordering them changes what saved
// inputs test.
enum class Fault
{
    None,
    DataWrite,
    ModeWrite,
    ImageRead,
    Rename,
    Flush,
    Abandon,
    RejoinWrite,
};
constexpr int FAULT_COUNT = 8;

struct SplitResult
{
    CMemoryFileSystem::Bytes data, mode;
};

SplitResult CleanRoundTrip(const CMemoryFileSystem::Bytes& image, std::uint32_t zeroBits)
{
    CMemoryFileSystem fs;
    fs.Put(IMAGE, image);
    SplitResult pair;
    {
        CFuzzJob split(fs, zeroBits);
        FUZZ_CHECK(split.BeginSplit(IMAGE.c_str()) == JobSetup::Ok, "%s",
                   split.GetSetupError().c_str());
        RunJob(split);
        FUZZ_CHECK(split.GetOutcome() == JobOutcome::Succeeded, "split: %s",
                   split.GetOutcomeText().c_str());
    }
    FUZZ_CHECK(HasNames(fs, {IMAGE, IMAGE + ".data", IMAGE + ".mode"}), "after split: %s",
               NameList(fs).c_str());
    fs.Get(IMAGE + ".data", pair.data);
    fs.Get(IMAGE + ".mode", pair.mode);

    // Under the new name the rejoin creates a file beside the original image, which stays
    // available for comparison.
    FUZZ_CHECK(fs.Rename((IMAGE + ".data").c_str(), (REBUILT + ".data").c_str(), false), "rename");
    FUZZ_CHECK(fs.Rename((IMAGE + ".mode").c_str(), (REBUILT + ".mode").c_str(), false), "rename");
    {
        CSplitJob rejoin(fs);
        FUZZ_CHECK(rejoin.BeginRejoin((REBUILT + ".mode").c_str()) == JobSetup::Ok, "%s",
                   rejoin.GetSetupError().c_str());
        RunJob(rejoin);
        FUZZ_CHECK(rejoin.GetOutcome() == JobOutcome::Succeeded, "rejoin: %s",
                   rejoin.GetOutcomeText().c_str());
    }
    FUZZ_CHECK(HasNames(fs, {IMAGE, REBUILT, REBUILT + ".data", REBUILT + ".mode"}),
               "after rejoin: %s", NameList(fs).c_str());
    CMemoryFileSystem::Bytes rebuilt;
    fs.Get(REBUILT, rebuilt);
    FUZZ_CHECK(rebuilt.size() == image.size(), "rebuilt %zu bytes of %zu", rebuilt.size(),
               image.size());
    // This form of std::mismatch bounds only the first range, so the size check has to come before
    // it. A difference at byte 4710 is reported as sector 4710 / 2352 = 2.
    const auto diff = std::mismatch(image.begin(), image.end(), rebuilt.begin());
    FUZZ_CHECK(diff.first == image.end(), "first differing byte at %zu (sector %zu)",
               static_cast<std::size_t>(diff.first - image.begin()),
               static_cast<std::size_t>(diff.first - image.begin()) / SECTOR_SIZE);
    return pair;
}

/// A job under a fault must fail exactly when the fault is reached, leave its inputs as they
/// were, and leave no output or temporary behind when it fails.
void FaultySplit(const CMemoryFileSystem::Bytes& image, std::uint32_t zeroBits,
                 const SplitResult& pair, Fault fault, std::uint16_t amount)
{
    CMemoryFileSystem fs;
    fs.Put(IMAGE, image);
    bool mustFail = false;
    unsigned abandonAfter = 0;
    switch (fault)
    {
    case Fault::DataWrite:
        fs.m_failWriteSuffix = ".data.part";
        // The limit runs from 0 to the full size, where the fault is never reached. For 10 bytes,
        // amount 3 must fail, but 21 % 11 = 10 must succeed; with no bytes at all the limit is 0
        // and the split must succeed too.
        fs.m_failWriteAfter = amount % (pair.data.size() + 1);
        mustFail = fs.m_failWriteAfter < pair.data.size();
        break;
    case Fault::ModeWrite:
        fs.m_failWriteSuffix = ".mode.part";
        fs.m_failWriteAfter = amount % (pair.mode.size() + 1);
        mustFail = fs.m_failWriteAfter < pair.mode.size();
        break;
    case Fault::ImageRead:
        fs.m_failReadSuffix = IMAGE;
        fs.m_failReadAfter = amount % (image.size() + 1);
        mustFail = fs.m_failReadAfter < image.size();
        break;
    case Fault::Rename:
        fs.m_failRenameAt = 1;
        mustFail = true;
        break;
    case Fault::Flush:
        fs.m_failFlush = true;
        mustFail = true;
        break;
    default:
        // Only Abandon gets here, since the caller keeps None and RejoinWrite away. It allows 1 to
        // 8 steps; for the other faults the limit stays 0 and the job runs to its end.
        abandonAfter = 1 + amount % 8;
        break;
    }
    {
        CFuzzJob split(fs, zeroBits);
        FUZZ_CHECK(split.BeginSplit(IMAGE.c_str()) == JobSetup::Ok, "%s",
                   split.GetSetupError().c_str());
        RunJob(split, abandonAfter);
        const bool failed = split.GetOutcome() != JobOutcome::Succeeded;
        // A short job may finish within its allowed steps and succeed, so Abandon has no outcome
        // to predict.
        if (fault != Fault::Abandon)
            FUZZ_CHECK(failed == mustFail, "fault %d at %u: outcome %d (%s)",
                       static_cast<int>(fault), static_cast<unsigned>(amount),
                       static_cast<int>(split.GetOutcome()), split.GetOutcomeText().c_str());
        if (failed)
        {
            FUZZ_CHECK(!split.GetOutcomeText().IsEmpty(), "a failure without a text");
            // The job still exists here, so its clean-up cannot wait for the destructor.
            FUZZ_CHECK(HasNames(fs, {IMAGE}), "after a failed split: %s", NameList(fs).c_str());
        }
        else
        {
            CMemoryFileSystem::Bytes data, mode;
            fs.Get(IMAGE + ".data", data);
            fs.Get(IMAGE + ".mode", mode);
            FUZZ_CHECK(data == pair.data && mode == pair.mode, "a different pair");
        }
    }
    CMemoryFileSystem::Bytes after;
    fs.Get(IMAGE, after);
    FUZZ_CHECK(after == image, "the image changed");
}

// The write limit is measured against the image's size because that is what a rejoin writes. The
// file system starts with the pair alone, so those two names must be all that remains after a
// failure.
void FaultyRejoin(const CMemoryFileSystem::Bytes& image, const SplitResult& pair,
                  std::uint16_t amount)
{
    CMemoryFileSystem fs;
    fs.Put(REBUILT + ".data", pair.data);
    fs.Put(REBUILT + ".mode", pair.mode);
    fs.m_failWriteSuffix = ".part";
    fs.m_failWriteAfter = amount % (image.size() + 1);
    const bool mustFail = fs.m_failWriteAfter < image.size();
    CSplitJob rejoin(fs);
    FUZZ_CHECK(rejoin.BeginRejoin((REBUILT + ".mode").c_str()) == JobSetup::Ok, "%s",
               rejoin.GetSetupError().c_str());
    RunJob(rejoin);
    const bool failed = rejoin.GetOutcome() != JobOutcome::Succeeded;
    FUZZ_CHECK(failed == mustFail, "rejoin write fault at %zu of %zu: outcome %d",
               fs.m_failWriteAfter, image.size(), static_cast<int>(rejoin.GetOutcome()));
    if (failed)
        FUZZ_CHECK(HasNames(fs, {REBUILT + ".data", REBUILT + ".mode"}),
                   "after a failed rejoin: %s", NameList(fs).c_str());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CInputReader in(data, size);
    // These reads must keep their order, and the image takes what is left. The reader gives zeros
    // past the end, so an input of at most 7 bytes makes an empty image.
    const std::uint32_t zeroBits = in.Dword();
    const auto fault = static_cast<Fault>(in.Byte() % FAULT_COUNT);
    const std::uint16_t amount = in.Word();
    const CMemoryFileSystem::Bytes image = image_recipe::BuildImage(in);

    const SplitResult pair = CleanRoundTrip(image, zeroBits);
    if (fault == Fault::RejoinWrite)
        FaultyRejoin(image, pair, amount);
    else if (fault != Fault::None)
        FaultySplit(image, zeroBits, pair, fault, amount);
    return 0;
}
