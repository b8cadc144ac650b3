// Whole-image split and rejoin on disk against a plain copy of the same image on the same disk,
// each with and without the image's checksum (the split writing IMAGE.sha1, the rejoin checking
// it), and what the checksums cost alone. The image (ZORV_BENCH_IMAGE_MB, default 200 MB, of real
// sectors) is made once in a temporary folder that is removed at exit.

#include "bench_image.h"
#include "jobs/file_hash.h"
#include "split/image_checksum.h"
#include "split/split_job.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
/// The benchmarks' image, with the checksum file the rejoin with a check reads (its one line
/// names the pair's image).
class CSplitBenchImage : public CBenchImage
{
public:
    CSplitBenchImage() : CBenchImage(200)
    {
        if (!IsReady())
            return;
        CImageHashes hashes(HashSet::Sha1Only);
        CString reason;
        if (!HashFile(CFileSystem::Disk(), ImagePath().c_str(), hashes, reason))
        {
            SetError(reason.c_str());
            return;
        }
        const CString text = FormatChecksumFile(hashes.Finish().sha1, "pair.bin");
        WriteAll(Scratch("pair.bin.sha1"), Bytes(text.c_str(), text.c_str() + text.GetLength()));
    }
};

/// Runs `job` to its end from its set-up; the benchmark is skipped with the reason when either
/// failed. False when the job could not begin.
bool RunJob(benchmark::State& state, CSplitJob& job, JobSetup setup)
{
    if (setup != JobSetup::Ok)
    {
        state.SkipWithError(job.GetSetupError().c_str());
        return false;
    }
    RunToEnd(job);
    if (job.GetOutcome() != JobOutcome::Succeeded)
        state.SkipWithError(job.GetOutcomeText().c_str());
    return true;
}

void Split(benchmark::State& state, const CSplitBenchImage& image)
{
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
        if (!RunJob(state, job, job.BeginSplit(path)))
            break;
        state.PauseTiming();
        for (const char* suffix : {".data", ".mode", ".sha1"})
            fs::remove(image.ImagePath().string() + suffix);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * image.ImageBytes());
}

void Rejoin(benchmark::State& state, const CSplitBenchImage& image)
{
    const CString mode = image.ModePath().c_str();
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
        if (!RunJob(state, job, job.BeginRejoin(mode)))
            break;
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
void Copy(benchmark::State& state, const CSplitBenchImage& image)
{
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
void HashImageFile(benchmark::State& state, const CSplitBenchImage& image)
{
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
void Hashes(benchmark::State& state)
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

/// A benchmark on the image, with range(0) = 0 and 1 (`argument`). Each pass moves hundreds of
/// MB: a few passes give a stable figure.
void OnImage(const char* name, void (*run)(benchmark::State&, const CSplitBenchImage&),
             const char* argument)
{
    BenchmarkOnImage(name, run)
        ->ArgName(argument)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
}

[[maybe_unused]] const bool REGISTERED = []
{
    OnImage("BM_Split", Split, "checksum");
    OnImage("BM_Rejoin", Rejoin, "checksum");
    OnImage("BM_HashFile", HashImageFile, "all");
    benchmark::RegisterBenchmark("BM_Hashes", Hashes)
        ->ArgName("all")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
    OnImage("BM_Copy", Copy, "synced");
    return true;
}();
} // namespace

BENCHMARK_MAIN();
