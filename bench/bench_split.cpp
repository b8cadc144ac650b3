// Whole-image split and rejoin on disk against a plain copy of the same image on the same disk.
// The image (ZORV_BENCH_IMAGE_MB, default 200 MB, of real sectors) is made once in a temporary
// folder that is removed at exit.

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
        const auto testData = TestDataDir();
        if (!testData)
        {
            m_error = "real images not found (set ZORV_TESTDATA)";
            return;
        }
        const char* env = std::getenv("ZORV_BENCH_IMAGE_MB");
        const std::uint64_t megabytes = env ? std::strtoull(env, nullptr, 10) : 200;
        if (!MakeTestImage(*testData, megabytes, ImagePath(), m_error))
            return;
        m_bytes = static_cast<std::int64_t>(fs::file_size(ImagePath()));
        CSplitJob job;
        if (job.BeginSplit(ImagePath().c_str()) != JobSetup::Ok)
        {
            m_error = "split setup: " + std::string(job.GetSetupError().c_str());
            return;
        }
        while (!job.IsDone())
            job.Step();
        if (job.GetOutcome() != JobOutcome::Succeeded)
        {
            m_error = job.GetOutcomeText().c_str();
            return;
        }
        fs::rename(ImagePath().string() + ".data", m_dir / "pair.bin.data");
        fs::rename(ImagePath().string() + ".mode", PairModePath());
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
    for (auto _ : state)
    {
        CSplitJob job;
        if (job.BeginSplit(image.ImagePath().c_str()) != JobSetup::Ok)
        {
            state.SkipWithError(job.GetSetupError().c_str());
            break;
        }
        RunJob(state, job);
        state.PauseTiming();
        fs::remove(image.ImagePath().string() + ".data");
        fs::remove(image.ImagePath().string() + ".mode");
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
    for (auto _ : state)
    {
        CSplitJob job;
        if (job.BeginRejoin(image.PairModePath().c_str()) != JobSetup::Ok)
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
} // namespace

// Each pass moves hundreds of MB: a few passes give a stable figure.
BENCHMARK(BM_Split)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Rejoin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Copy)
    ->ArgName("synced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
