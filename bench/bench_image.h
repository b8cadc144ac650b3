#pragma once

// The image the disk benchmarks read and write, in a temporary folder removed at exit: made once,
// when the first benchmark asks for it.

#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <filesystem>
#include <string>

/// image.bin (ZORV_BENCH_IMAGE_MB MB of real sectors, else the benchmark's default) and its pair
/// under another name, pair.bin.data and pair.bin.mode, so that the image can stay beside it.
class CBenchImage
{
public:
    explicit CBenchImage(std::uint64_t defaultMegabytes);
    virtual ~CBenchImage() = default;
    CBenchImage(const CBenchImage&) = delete;
    CBenchImage& operator=(const CBenchImage&) = delete;

    bool IsReady() const { return m_error.empty(); }
    const std::string& GetError() const { return m_error; }
    std::filesystem::path ImagePath() const { return Scratch("image.bin"); }
    std::filesystem::path ModePath() const { return Scratch("pair.bin.mode"); }
    /// A name in the image's folder.
    std::filesystem::path Scratch(const std::string& name) const { return m_dir / name; }
    std::int64_t ImageBytes() const { return m_bytes; }

protected:
    /// The image cannot be used, for `reason`.
    void SetError(std::string reason) { m_error = std::move(reason); }

private:
    ScratchDir m_dir;
    std::string m_error;
    std::int64_t m_bytes = 0;
};

/// Registers the benchmark `name`: `run` on the image of type `Image` (a CBenchImage), made when
/// the first benchmark on it runs; skipped, with the reason, when it cannot be made.
template <class Image>
benchmark::internal::Benchmark* BenchmarkOnImage(const char* name,
                                                 void (*run)(benchmark::State&, const Image&))
{
    return benchmark::RegisterBenchmark(name,
                                        [run](benchmark::State& state)
                                        {
                                            static const Image image;
                                            if (image.IsReady())
                                                run(state, image);
                                            else
                                                state.SkipWithError(image.GetError().c_str());
                                        });
}
