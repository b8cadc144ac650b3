#include "platform/core/process.h"
#include "sector/cd_sector.h"
#include "split/split_job.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
/// Sectors per step: large blocks, few system calls (the window's 17 are for its timer).
constexpr int CLI_SECTORS_PER_STEP = 128;

/// Set by Ctrl-C, SIGTERM or SIGHUP (or the console's events on Windows, from another thread);
/// the running job is abandoned at its next step.
std::atomic<bool> g_interrupted = false;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
/// A job was cut short (or files were left undone) because of it.
bool g_cutShort = false;

constexpr const char* USAGE = R"(Usage: zorv COMMAND [OPTION]... FILE...
Stores raw CD images (2352-byte sectors) as an IMAGE.data/IMAGE.mode pair that rebuilds them
byte for byte, and rebuilds them.

Commands:
  info IMAGE...          describe what compress would store: sectors per class, EDC/ECC that
                         regeneration reproduces, the pair's size
  compress IMAGE...      write IMAGE.data and IMAGE.mode
  decompress PAIR.mode...
                         rebuild the image named by PAIR (PAIR.mode without ".mode")

Options:
  --remove-zeros   compress: also cut trailing zero bytes from each sector's payload
  --verify         compress: rebuild the new pair and compare it with the image before the
                   pair takes its final names
  --force          replace existing output files
  -q, --quiet      no progress bar and no summary lines
  -h, --help       show this help
  --version        show the version

Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error, 130 when
interrupted.
)";

struct CliOptions
{
    bool removeZeros = false;
    bool verify = false;
    bool force = false;
    bool quiet = false;
};

void OnInterrupt()
{
    g_interrupted = true;
}

void ReportError(const CString& file, const CString& reason)
{
    std::fprintf(stderr, "zorv: %s: %s\n", file.c_str(), reason.c_str());
}

const char* ClassName(std::size_t sectorClass)
{
    static constexpr std::array<const char*, SECTOR_CLASS_COUNT> NAMES = {
        "zero", "Mode 1", "Mode 2 formless", "Mode 2 Form 1", "Mode 2 Form 2", "stored whole"};
    return NAMES[sectorClass];
}

/// A one-line progress bar on stderr, drawn at most ten times a second.
class CProgress
{
public:
    CProgress(const CString& name, bool enabled) : m_name(name), m_enabled(enabled) {}
    ~CProgress() { Clear(); }

    void Update(double fraction, ULONGLONG imageBytes)
    {
        if (!m_enabled)
            return;
        const auto now = Clock::now();
        if (m_drawn && now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        m_drawn = true;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double rate = seconds > 0 ? static_cast<double>(imageBytes) / seconds / 1e6 : 0;
        const double left = fraction > 0 ? seconds * (1 - fraction) / fraction : 0;
        std::fprintf(stderr, "\r%s: %3d%%  %7.1f MB/s  %d:%02d left \x1b[K", m_name.c_str(),
                     static_cast<int>(fraction * 100), rate, static_cast<int>(left) / 60,
                     static_cast<int>(left) % 60);
    }
    void Clear()
    {
        if (m_drawn)
            std::fputs("\r\x1b[K", stderr);
        m_drawn = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    CString m_name;
    bool m_enabled;
    bool m_drawn = false;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_last{};
};

bool ShowProgress(const CliOptions& options)
{
    return !options.quiet && IsTerminal(stderr);
}

double Percent(ULONGLONG part, ULONGLONG whole)
{
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

/// Every file the command reads, by identity: the named files and the pairs they imply. No job
/// may write over any of them, whatever name leads there.
std::vector<FileId> FilesRead(const std::vector<CString>& files, bool compress)
{
    std::vector<FileId> ids;
    for (const CString& path : files)
    {
        std::vector<CString> read = {path};
        if (!compress)
            read.push_back(DataPathForMode(path));
        for (const CString& name : read)
        {
            FileStatus status;
            if (CFileSystem::Disk().Stat(name, status) && status.kind == FileKind::Regular)
                ids.push_back(status.id);
        }
    }
    return ids;
}

/// Runs a begun job to its end, with a progress bar on stderr when `showProgress`; false, and
/// the reason, unless it succeeded. An interrupt abandons the job.
bool RunJob(CSplitJob& job, const CString& name, bool showProgress, CString& error)
{
    CProgress progress(name, showProgress);
    while (!job.IsDone())
    {
        if (g_interrupted)
        {
            job.Abandon();
            g_cutShort = true;
            error = "interrupted; no output was written";
            return false;
        }
        job.Step(CLI_SECTORS_PER_STEP);
        progress.Update(job.GetFraction(), job.GetImageBytes());
    }
    if (job.GetOutcome() != JobOutcome::Succeeded)
    {
        error = job.GetOutcomeText();
        return false;
    }
    return true;
}

/// Reports a failed set-up as `zorv: FILE: reason`.
bool Began(CSplitJob& job, JobSetup result)
{
    if (result == JobSetup::Ok)
        return true;
    CString reason = job.GetSetupError();
    if (reason == OUTPUT_EXISTS)
        reason += " (use --force to replace it)";
    ReportError(job.GetSetupPath(), reason);
    return false;
}

bool DescribeImage(const CString& path)
{
    CSplitJob job;
    job.SetDryRun(true);
    CString error;
    if (!Began(job, job.BeginSplit(path)))
        return false;
    if (!RunJob(job, path, false, error))
    {
        ReportError(path, error);
        return false;
    }
    const SplitCounts& counts = job.GetCounts();
    const ULONGLONG size = job.GetImageBytes();
    ULONGLONG sectors = 0;
    for (ULONGLONG n : counts.sectors)
        sectors += n;
    std::printf("%s: %llu bytes, %llu sectors", path.c_str(), size, sectors);
    if (counts.tailBytes)
        std::printf(" and a partial final sector of %llu bytes", counts.tailBytes);
    std::printf("\n");
    for (std::size_t c = 0; c < SECTOR_CLASS_COUNT; ++c)
    {
        if (!counts.sectors[c])
            continue;
        std::printf("  class %zu, %-16s %9llu", c, ClassName(c), counts.sectors[c]);
        const SectorClassInfo& info = SECTOR_CLASSES[c];
        if (info.Regenerated())
        {
            std::printf("  (EDC stored for %llu", counts.edcStored[c]);
            if (info.hasEcc)
                std::printf(", parity for %llu", counts.eccStored[c]);
            std::printf(")");
        }
        if (c == SECTOR_RAW && counts.demoted)
            std::printf("  (%llu of them with an address or bytes the pair cannot rebuild)",
                        counts.demoted);
        std::printf("\n");
    }
    const ULONGLONG pair = counts.dataBytes + counts.modeBytes;
    std::printf("  pair: %llu bytes of data + %llu bytes of mode = %llu bytes (%.1f%% of the "
                "image)\n",
                counts.dataBytes, counts.modeBytes, pair, Percent(pair, size));
    return true;
}

int RunInfo(const std::vector<CString>& files)
{
    int status = 0;
    for (const CString& path : files)
    {
        if (g_interrupted)
        {
            g_cutShort = true;
            break;
        }
        if (!DescribeImage(path))
            status = 1;
    }
    return status;
}

int RunCompress(const std::vector<CString>& files, const CliOptions& options)
{
    int status = 0;
    const std::vector<FileId> read = FilesRead(files, true);
    for (const CString& image : files)
    {
        if (g_interrupted)
        {
            g_cutShort = true;
            break;
        }
        CSplitJob job;
        job.SetRemoveZeros([&] { return options.removeZeros; });
        job.SetReplace(options.force);
        job.SetVerify(options.verify);
        job.ProtectFiles(read);
        CString error;
        if (!Began(job, job.BeginSplit(image)))
            status = 1;
        else if (!RunJob(job, image, ShowProgress(options), error))
        {
            ReportError(image, error);
            status = 1;
        }
        else if (!options.quiet)
        {
            const SplitCounts& counts = job.GetCounts();
            const ULONGLONG after = counts.dataBytes + counts.modeBytes;
            const ULONGLONG size = job.GetImageBytes() / (options.verify ? 2 : 1);
            std::printf("%s: %llu -> %llu bytes (%.1f%%)%s\n", image.c_str(), size, after,
                        Percent(after, size), options.verify ? ", verified" : "");
        }
    }
    return status;
}

int RunDecompress(const std::vector<CString>& files, const CliOptions& options)
{
    int status = 0;
    const std::vector<FileId> read = FilesRead(files, false);
    for (const CString& mode : files)
    {
        if (g_interrupted)
        {
            g_cutShort = true;
            break;
        }
        const std::string_view name(mode.str());
        if (name.ends_with(".zorv"))
        {
            ReportError(mode, "the single-file .zorv form cannot be decompressed; give the "
                              ".mode file of a .data/.mode pair");
            status = 1;
            continue;
        }
        if (!name.ends_with(".mode") || name.size() <= 5)
        {
            ReportError(mode, "not a .mode file");
            status = 1;
            continue;
        }
        CSplitJob job;
        job.SetReplace(options.force);
        job.ProtectFiles(read);
        CString error;
        if (!Began(job, job.BeginRejoin(mode)))
            status = 1;
        else if (!RunJob(job, mode, ShowProgress(options), error))
        {
            ReportError(mode, error);
            status = 1;
        }
        else if (!options.quiet)
            std::printf("%s -> %s: %llu bytes\n", mode.c_str(), ImagePathForMode(mode).c_str(),
                        job.GetImageBytes());
    }
    return status;
}
} // namespace

int ConsoleMain(int argc, char** argv)
{
    std::vector<CString> files;
    CliOptions options;
    std::string_view command;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg(argv[i]);
        if (!endOfOptions && arg.size() > 1 && arg[0] == '-')
        {
            if (arg == "--")
                endOfOptions = true;
            else if (arg == "-h" || arg == "--help")
            {
                std::fputs(USAGE, stdout);
                return std::fflush(stdout) == 0 ? 0 : 1;
            }
            else if (arg == "--version")
            {
                std::puts("zorv 1.2.0");
                return std::fflush(stdout) == 0 ? 0 : 1;
            }
            else if (arg == "--remove-zeros")
                options.removeZeros = true;
            else if (arg == "--verify")
                options.verify = true;
            else if (arg == "--force")
                options.force = true;
            else if (arg == "-q" || arg == "--quiet")
                options.quiet = true;
            else
            {
                std::fprintf(stderr, "zorv: unknown option '%s'\nTry 'zorv --help'.\n", argv[i]);
                return 2;
            }
        }
        else if (command.empty())
            command = arg;
        else
            files.emplace_back(argv[i]);
    }

    const bool known = command == "info" || command == "compress" || command == "decompress";
    const bool misplaced = (options.removeZeros || options.verify) && command != "compress";
    if (!known || files.empty() || misplaced)
    {
        if (command.empty())
            std::fputs("zorv: no command given\n", stderr);
        else if (!known)
            std::fprintf(stderr, "zorv: unknown command '%s'\n", std::string(command).c_str());
        else if (files.empty())
            std::fprintf(stderr, "zorv: %s needs at least one file\n",
                         std::string(command).c_str());
        else
            std::fputs("zorv: --remove-zeros and --verify go with compress\n", stderr);
        std::fputs("Try 'zorv --help'.\n", stderr);
        return 2;
    }

    InstallInterruptHandler(OnInterrupt);

    int status;
    if (command == "info")
        status = RunInfo(files);
    else if (command == "compress")
        status = RunCompress(files, options);
    else
        status = RunDecompress(files, options);

    // A summary that could not be written is a failure too (a full disk, a closed pipe).
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
    {
        ReportError("standard output", errno ? std::strerror(errno) : "write error");
        status = 1;
    }
    // An interrupt counts only when it cut work short; after the last commit it changes nothing.
    if (g_cutShort)
    {
        std::fputs("zorv: interrupted\n", stderr);
        return 130;
    }
    return status;
}
