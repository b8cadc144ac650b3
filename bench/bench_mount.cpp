// Reading an image through `zorv mount` against reading the original from the page cache:
// sequential throughput, and the median latency of random 2352-byte reads. Also the pair
// reader alone, in this process, for the cost of rebuilding without FUSE. The image
// (ZORV_BENCH_IMAGE_MB, default 750 MB, of real sectors) and its pair are made once in a
// temporary folder that is removed at exit; every sequential pass through the mount mounts
// afresh, so that no page of the image is cached. The same image packed into an archive, mounted
// alone (its member at the top): sequential, random reads on a cold and a warm extent cache, and
// the mount process's peak memory. Needs FUSE (run as root, or with fusermount3).

#include "archive/archive_ops.h"
#include "bench_image.h"
#include "split/pair_reader.h"
#include "split/split_job.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
constexpr std::size_t SEQUENTIAL_CHUNK = 1 << 20;
constexpr int RANDOM_READS = 2000;

/// The benchmarks' image, mounted at mnt beside it; the same image packed into an archive on
/// first use.
class CMountBenchImage : public CBenchImage
{
public:
    CMountBenchImage() : CBenchImage(750)
    {
        if (IsReady())
            fs::create_directory(MountPoint());
    }
    fs::path MountPoint() const { return Scratch("mnt"); }
    /// The pair's image in the mount (the pair's own name).
    fs::path MountedImage() const { return MountPoint() / "pair.bin"; }
    /// The image packed into image.zorv, on first use; empty, with `error`, when it fails.
    fs::path ArchivePath(std::string& error) const
    {
        const fs::path archive = Scratch("image.zorv");
        if (fs::exists(archive))
            return archive;
        PackReport report;
        const ArchiveResult result =
            Pack(CFileSystem::Disk(), ImagePath().c_str(), PackOptions{}, {}, report);
        if (!result.Succeeded())
        {
            error = result.message.c_str();
            return {};
        }
        return archive;
    }
    /// The archive's member, mounted alone.
    fs::path MountedMember() const { return MountPoint() / "image.bin"; }
};

bool IsMounted(const fs::path& path)
{
    struct stat inside
    {
    }, parent{};
    return ::stat(path.c_str(), &inside) == 0 && ::stat(path.parent_path().c_str(), &parent) == 0 &&
           inside.st_dev != parent.st_dev;
}

/// `zorv mount -f` of the benchmark's pair (or of `input`), for as long as the object lives.
class CMount
{
public:
    explicit CMount(const CMountBenchImage& image, const fs::path& input = {})
        : m_point(image.MountPoint())
    {
        const std::string mode = input.empty() ? image.ModePath().string() : input.string();
        const std::string point = m_point.string();
        const char* argv[] = {ZORV_CLI, "mount", "-f", "-q", mode.c_str(), point.c_str(), nullptr};
        if (posix_spawn(&m_pid, ZORV_CLI, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        {
            m_pid = -1;
            return;
        }
        // Bounded wait for the mount to appear.
        for (int i = 0; i < 500 && !IsMounted(m_point); ++i)
            usleep(10000);
    }
    ~CMount()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    bool IsReady() const { return m_pid > 0 && IsMounted(m_point); }

private:
    fs::path m_point;
    pid_t m_pid = -1;
};

/// Reads the whole file at `path` in large chunks; the bytes read.
std::int64_t ReadWhole(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    std::vector<char> buffer(SEQUENTIAL_CHUNK);
    std::int64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        total += n;
    ::close(fd);
    return n < 0 ? -1 : total;
}

/// The floor: the original image, read from the page cache.
void OriginalSequential(benchmark::State& state, const CMountBenchImage& image)
{
    ReadWhole(image.ImagePath()); // into the page cache
    for (auto _ : state)
        if (ReadWhole(image.ImagePath()) != image.ImageBytes())
            state.SkipWithError("short read of the original");
    state.SetBytesProcessed(state.iterations() * image.ImageBytes());
}

/// CPU time (user and system) of this process's children that have ended, in seconds.
double ChildrenCpuSeconds()
{
    struct rusage usage
    {
    };
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// The image through a fresh mount: every byte rebuilt by the pair reader behind FUSE. The
/// counter "mount_cpu_s" is the mount process's CPU time per pass, which does not depend on
/// what else the machine is doing.
void SequentialThroughMount(benchmark::State& state, const CMountBenchImage& image,
                            const fs::path& input, const fs::path& mounted)
{
    const double cpuBefore = ChildrenCpuSeconds();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto mount = std::make_unique<CMount>(image, input);
        if (!mount->IsReady())
        {
            state.SkipWithError("the mount did not appear (is FUSE available?)");
            break;
        }
        state.ResumeTiming();
        if (ReadWhole(mounted) != image.ImageBytes())
            state.SkipWithError("short read through the mount");
        state.PauseTiming();
        mount.reset();
        state.ResumeTiming();
    }
    state.counters["mount_cpu_s"] =
        (ChildrenCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
    // The largest of the ended mount processes, in MiB.
    struct rusage usage
    {
    };
    getrusage(RUSAGE_CHILDREN, &usage);
    state.counters["peak_mib"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.SetBytesProcessed(state.iterations() * image.ImageBytes());
}

void MountSequential(benchmark::State& state, const CMountBenchImage& image)
{
    SequentialThroughMount(state, image, {}, image.MountedImage());
}

/// The pair reader in this process, in the kernel's request size for FUSE (128 KiB).
void ReaderSequential(benchmark::State& state, const CMountBenchImage& image)
{
    CPairReader reader;
    if (reader.Open(image.ModePath().c_str()) != JobOutcome::Succeeded)
    {
        state.SkipWithError(reader.GetErrorText().c_str());
        return;
    }
    std::vector<BYTE> buffer(128 * 1024);
    for (auto _ : state)
    {
        ULONGLONG offset = 0;
        UINT got = 0;
        while (reader.Read(offset, buffer.data(), static_cast<UINT>(buffer.size()), got) &&
               got != 0)
            offset += got;
        if (offset != static_cast<ULONGLONG>(image.ImageBytes()))
            state.SkipWithError(reader.GetErrorText().c_str());
    }
    state.SetBytesProcessed(state.iterations() * image.ImageBytes());
}

/// Random sector reads (2352 bytes at a sector's start) from `path`; the median latency goes
/// to the counter "median_us". Each timed iteration is one read.
void RandomSectorReads(benchmark::State& state, const fs::path& path, std::int64_t bytes,
                       std::int64_t from = 0)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
    {
        state.SkipWithError("cannot open the image");
        return;
    }
    std::mt19937_64 rng(42);
    const std::uint64_t sectors = static_cast<std::uint64_t>(bytes) / SECTOR_SIZE;
    std::vector<char> buffer(SECTOR_SIZE);
    std::vector<double> latencies;
    for (auto _ : state)
    {
        const auto offset = static_cast<off_t>(from + (rng() % sectors) * SECTOR_SIZE);
        const auto start = std::chrono::steady_clock::now();
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        if (n != static_cast<ssize_t>(SECTOR_SIZE))
            state.SkipWithError("short random read");
    }
    ::close(fd);
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    state.counters["median_us"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(SECTOR_SIZE));
}

void OriginalRandomSector(benchmark::State& state, const CMountBenchImage& image)
{
    ReadWhole(image.ImagePath());
    RandomSectorReads(state, image.ImagePath(), image.ImageBytes());
}

/// Through the mount: each read misses the page cache (a fresh mount, reads far apart), so
/// FUSE asks the reader for the pages around it and the reader rebuilds their sectors.
void MountRandomSector(benchmark::State& state, const CMountBenchImage& image)
{
    CMount mount(image);
    if (!mount.IsReady())
    {
        state.SkipWithError("the mount did not appear (is FUSE available?)");
        return;
    }
    RandomSectorReads(state, image.MountedImage(), image.ImageBytes());
}

#define REQUIRE_ARCHIVE(image, archive)                                                            \
    std::string packError;                                                                         \
    const fs::path archive = image.ArchivePath(packError);                                         \
    if (archive.empty())                                                                           \
    {                                                                                              \
        state.SkipWithError(packError.c_str());                                                    \
        return;                                                                                    \
    }

#define REQUIRE_MOUNT(mount, image, input)                                                         \
    CMount mount(image, input);                                                                    \
    if (!mount.IsReady())                                                                          \
    {                                                                                              \
        state.SkipWithError("the mount did not appear (is FUSE available?)");                      \
        return;                                                                                    \
    }

/// The archive's member through a fresh mount: every extent decoded once.
void ArchiveMountSequential(benchmark::State& state, const CMountBenchImage& image)
{
    REQUIRE_ARCHIVE(image, archive);
    SequentialThroughMount(state, image, archive, image.MountedMember());
}

/// Reads far apart in a fresh mount: nearly each one decodes its extent.
void ArchiveMountRandomCold(benchmark::State& state, const CMountBenchImage& image)
{
    REQUIRE_ARCHIVE(image, archive);
    REQUIRE_MOUNT(mount, image, archive);
    RandomSectorReads(state, image.MountedMember(), image.ImageBytes());
}

/// Reads within 8 MiB whose extents were decoded, with the kernel's pages of them dropped: the
/// extent cache serves them.
void ArchiveMountRandomWarm(benchmark::State& state, const CMountBenchImage& image)
{
    REQUIRE_ARCHIVE(image, archive);
    REQUIRE_MOUNT(mount, image, archive);
    constexpr std::int64_t window = 8 << 20;
    const std::int64_t from = image.ImageBytes() / 2 / SECTOR_SIZE * SECTOR_SIZE;
    const int fd = ::open(image.MountedMember().c_str(), O_RDONLY);
    std::vector<char> buffer(window);
    if (fd < 0 || ::pread(fd, buffer.data(), buffer.size(), from) != window)
    {
        state.SkipWithError("cannot read the window through the mount");
        return;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    RandomSectorReads(state, image.MountedMember(), window, from);
}
} // namespace

namespace
{
/// Whole passes over the image: a few give a stable figure.
void Passes(const char* name, void (*run)(benchmark::State&, const CMountBenchImage&))
{
    BenchmarkOnImage(name, run)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

/// One random read an iteration.
void RandomReads(const char* name, void (*run)(benchmark::State&, const CMountBenchImage&))
{
    BenchmarkOnImage(name, run)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Iterations(RANDOM_READS);
}

[[maybe_unused]] const bool REGISTERED = []
{
    Passes("BM_OriginalSequential", OriginalSequential);
    Passes("BM_MountSequential", MountSequential);
    Passes("BM_ReaderSequential", ReaderSequential);
    RandomReads("BM_OriginalRandomSector", OriginalRandomSector);
    RandomReads("BM_MountRandomSector", MountRandomSector);
    Passes("BM_ArchiveMountSequential", ArchiveMountSequential);
    RandomReads("BM_ArchiveMountRandomCold", ArchiveMountRandomCold);
    RandomReads("BM_ArchiveMountRandomWarm", ArchiveMountRandomWarm);
    return true;
}();
} // namespace

BENCHMARK_MAIN();
