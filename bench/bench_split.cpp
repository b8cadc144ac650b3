// Whole-image split and rejoin on disk against a plain copy of the same image on the same disk,
// each with and without the image's checksum (the split writing IMAGE.sha1, the rejoin checking
// it), and what the checksums cost alone. The image (ZORV_BENCH_IMAGE_MB, default 200 MB, of real
// sectors) is made once in a temporary folder that is removed at exit.

#include "split/image_checksum.h"
#include "split/split_job.h"
#include "test_image.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
/// The benchmark image and its pair, made on first use.
class CBenchImage
{
public:
    static CBenchImage& Get()
    {
        static CBenchImage image;
        return image;
    }
    bool IsReady() const { return m_error.empty(); }
    const std::string& GetError() const { return m_error; }
    fs::path ImagePath() const { return m_dir.path() / "image.bin"; }
    /// A pair under another name, so that rejoining it does not replace the image.
    fs::path PairModePath() const { return m_dir.path() / "pair.bin.mode"; }
    fs::path Scratch(const std::string& name) const { return m_dir.path() / name; }
    std::int64_t ImageBytes() const { return m_bytes; }

private:
    CBenchImage()
    {
        if (!MakeBenchPair(m_dir.path(), 200, m_bytes, m_error))
            return;
        // The checksum file the rejoin with a check reads (its one line names the image).
        CImageHashes hashes(HashSet::Sha1Only);
        CString reason;
        if (!HashFile(CFileSystem::Disk(), ImagePath().c_str(), hashes, reason))
        {
            m_error = reason.c_str();
            return;
        }
        WriteAll(m_dir / "pair.bin.sha1",
                 [&]
                 {
                     const CString text = FormatChecksumFile(hashes.Finish().sha1, "pair.bin");
                     return Bytes(text.c_str(), text.c_str() + text.GetLength());
                 }());
    }

    ScratchDir m_dir;
    std::string m_error;
    std::int64_t m_bytes = 0;
};

void RunJob(benchmark::State& state, CSplitJob& job)
{
    RunToEnd(job);
    if (job.GetOutcome() != JobOutcome::Succeeded)
        state.SkipWithError(job.GetOutcomeText().c_str());
}

void BM_Split(benchmark::State& state)
{
    CBenchImage& image = CBenchImage::Get();
    if (!image.IsReady())
    {
        state.SkipWithError(image.GetError().c_str());
        return;
    }
    const CString path = image.ImagePath().c_str();
    for (auto _ : state)
    {
        CSplitJob job;
        CImageChecksum checksum;
        if (state.range(0))
        {
            checksum.WriteChecksumFile(job, path);
            checksum.Attach(job);
        }
        if (job.BeginSplit(path) != JobSetup::Ok)
        {
            state.SkipWithError(job.GetSetupError().c_str());
            break;
        }
        RunJob(state, job);
        state.PauseTiming();
        for (const char* suffix : {".data", ".mode", ".sha1"})
            fs::remove(image.ImagePath().string() + suffix);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * image.ImageBytes());
}

void BM_Rejoin(benchmark::State& state)
{
    CBenchImage& image = CBenchImage::Get();
    if (!image.IsReady())
    {
        state.SkipWithError(image.GetError().c_str());
        return;
    }
    const CString mode = image.PairModePath().c_str();
    for (auto _ : state)
    {
        CSplitJob job;
        CImageChecksum checksum;
        if (state.range(0))
        {
            CString reason;
            if (checksum.ExpectChecksumFile(CFileSystem::Disk(), ImagePathForMode(mode), reason) !=
                ChecksumFileState::Read)
            {
                state.SkipWithError(reason.IsEmpty() ? "no checksum file" : reason.c_str());
                break;
            }
            checksum.Attach(job);
        }
        if (job.BeginRejoin(mode) != JobSetup::Ok)
        {
            state.SkipWithError(job.GetSetupError().c_str());
            break;
        }
        RunJob(state, job);
        state.PauseTiming();
        if (fs::file_size(image.Scratch("pair.bin")) !=
            static_cast<std::uintmax_t>(image.ImageBytes()))
            state.SkipWithError("the rebuilt image has another length");
        fs::remove(image.Scratch("pair.bin"));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * image.ImageBytes());
}

/// The floor: a copy (as cp makes it), with range(0) = 1 also made durable, as the jobs'
/// outputs are before they take their names.
void BM_Copy(benchmark::State& state)
{
    CBenchImage& image = CBenchImage::Get();
    if (!image.IsReady())
    {
        state.SkipWithError(image.GetError().c_str());
        return;
    }
    const fs::path copy = image.Scratch("copy.bin");
    for (auto _ : state)
    {
        fs::copy_file(image.ImagePath(), copy, fs::copy_options::overwrite_existing);
        if (state.range(0))
        {
            const int fd = ::open(copy.c_str(), O_RDONLY);
            if (fd < 0 || ::fsync(fd) != 0)
                state.SkipWithError("fsync of the copy failed");
            if (fd >= 0)
                ::close(fd);
        }
        state.PauseTiming();
        fs::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * image.ImageBytes());
}
/// The checksums alone over the image on disk: range(0) = 1 for all three, 0 for SHA-1 only.
void BM_HashFile(benchmark::State& state)
{
    CBenchImage& image = CBenchImage::Get();
    if (!image.IsReady())
    {
        state.SkipWithError(image.GetError().c_str());
        return;
    }
    for (auto _ : state)
    {
        CImageHashes hashes(state.range(0) ? HashSet::All : HashSet::Sha1Only);
        CString reason;
        if (!HashFile(CFileSystem::Disk(), image.ImagePath().c_str(), hashes, reason))
            state.SkipWithError(reason.c_str());
        benchmark::DoNotOptimize(hashes.Finish().sha1.c_str());
    }
    state.SetBytesProcessed(state.iterations() * image.ImageBytes());
}

/// The checksums alone on bytes in memory, blocks of a job's step (128 sectors): the CPU cost.
void BM_Hashes(benchmark::State& state)
{
    const Bytes block(128 * SECTOR_SIZE, 0x5A);
    constexpr int BLOCKS = 200;
    for (auto _ : state)
    {
        CImageHashes hashes(state.range(0) ? HashSet::All : HashSet::Sha1Only);
        for (int i = 0; i < BLOCKS; ++i)
            hashes.Update(block.data(), block.size());
        benchmark::DoNotOptimize(hashes.Finish().sha1.c_str());
    }
    state.SetBytesProcessed(state.iterations() * BLOCKS * static_cast<std::int64_t>(block.size()));
}
} // namespace

// Each pass moves hundreds of MB: a few passes give a stable figure.
BENCHMARK(BM_Split)
    ->ArgName("checksum")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Rejoin)
    ->ArgName("checksum")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_HashFile)
    ->ArgName("all")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Hashes)->ArgName("all")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)
    ->ArgName("synced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
