#include "cli/cli.h"
#include "sector/cd_sector.h"
#include "sector/edc_ecc.h"
#include "split/split_job.h"

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace
{
/// Set by Ctrl-C (or a termination request); the running job is abandoned at its next step.
std::atomic<bool> g_interrupted{false};

constexpr const char* USAGE = R"(Usage: zorv COMMAND [OPTION]... FILE...
Stores raw CD images (2352-byte sectors) as an IMAGE.data/IMAGE.mode pair that rebuilds them
byte for byte, and rebuilds them.

Commands:
  info IMAGE...          describe images: sectors per class, intact EDC/ECC, the pair's size
  compress IMAGE...      write IMAGE.data and IMAGE.mode
  decompress PAIR.mode...
                         rebuild the image named by PAIR (PAIR.mode without ".mode")

Options:
  --remove-zeros   compress: also cut trailing zero bytes from each sector's payload
  --verify         compress: rebuild the new pair in memory and compare it with the image
  --force          replace existing output files
  -q, --quiet      no progress bar and no summary lines
  -h, --help       show this help
  --version        show the version

Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.
)";

void OnInterrupt(int)
{
    g_interrupted = true;
}

const char* ClassName(int sectorClass)
{
    static constexpr std::array<const char*, SECTOR_CLASS_COUNT> NAMES = {
        "zero", "Mode 1", "Mode 2 formless", "Mode 2 Form 1", "Mode 2 Form 2", "raw (no sync)"};
    static_assert(NAMES.size() == SECTOR_CLASS_COUNT);
    return NAMES[sectorClass];
}

/// A one-line progress bar on stderr, drawn at most ten times a second.
class CProgress
{
public:
    CProgress(const CString& name, bool enabled) : m_name(name), m_enabled(enabled) {}
    ~CProgress() { Clear(); }

    void Update(unsigned long long done, unsigned long long total, unsigned long long bytes)
    {
        if (!m_enabled)
            return;
        const auto now = Clock::now();
        if (m_drawn && now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        m_drawn = true;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 1;
        const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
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

class CCliJob final : public CSplitJob
{
public:
    explicit CCliJob(bool removeZeros) : m_removeZeros(removeZeros) {}

protected:
    bool RemoveTrailingZeros() override { return m_removeZeros; }

private:
    bool m_removeZeros;
};

bool ShowProgress(const CliOptions& options)
{
    return !options.quiet && isatty(STDERR_FILENO);
}

bool Exists(const CString& path)
{
    return CFileSystem::Disk().Exists(path);
}

/// Refuses an output that exists (without --force) or that was named as an input.
bool CheckOutput(const CString& input, const CString& output, const std::vector<CString>& inputs,
                 const CliOptions& options)
{
    for (const CString& other : inputs)
    {
        if (other == output)
        {
            ReportError(input, CString("would write ") + output + ", which is an input");
            return false;
        }
    }
    if (!options.force && Exists(output))
    {
        ReportError(input, CString(output) + " exists (use --force to replace it)");
        return false;
    }
    return true;
}

double Percent(unsigned long long part, unsigned long long whole)
{
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

bool DescribeImage(const CString& path)
{
    CFile file;
    if (!file.Open(path, CFile::modeRead))
    {
        ReportError(path, file.GetErrorText());
        return false;
    }
    const unsigned long long size = file.GetLength64();
    std::array<unsigned long long, SECTOR_CLASS_COUNT> perClass{};
    std::array<unsigned long long, SECTOR_CLASS_COUNT> intact{};
    CCdSector sector;
    BYTE raw[SECTOR_SIZE];
    BYTE copy[SECTOR_SIZE];
    unsigned long long sectors = 0;
    while (file.Read(raw, SECTOR_SIZE) == SECTOR_SIZE)
    {
        sector.Load(raw);
        const int sectorClass = sector.GetClass();
        ++perClass[sectorClass];
        ++sectors;
        if (sectorClass == SECTOR_MODE1 || sectorClass == SECTOR_MODE2_FORM1 ||
            sectorClass == SECTOR_MODE2_FORM2)
        {
            std::memcpy(copy, raw, SECTOR_SIZE);
            RegenerateSector(copy, sectorClass);
            const std::size_t from = SECTOR_CLASSES[sectorClass].edcOffset;
            // Mode 1's intermediate bytes lie between its EDC and parity and must be zero too.
            if (std::memcmp(copy + from, raw + from, SECTOR_SIZE - from) == 0)
                ++intact[sectorClass];
        }
    }
    if (file.HasFailed())
    {
        ReportError(path, file.GetErrorText());
        return false;
    }
    file.Close();

    unsigned long long dataBytes = 0;
    unsigned long long modeBytes = 0;
    CString error;
    if (!MeasurePair(path, dataBytes, modeBytes, error))
    {
        ReportError(path, error);
        return false;
    }

    std::printf("%s: %llu bytes, %llu sectors", path.c_str(), size, sectors);
    if (size % SECTOR_SIZE)
        std::printf(" and a partial final sector of %llu bytes", size % SECTOR_SIZE);
    std::printf("\n");
    for (std::size_t c = 0; c < SECTOR_CLASS_COUNT; ++c)
    {
        if (!perClass[c])
            continue;
        std::printf("  class %zu, %-16s %9llu", c, ClassName(static_cast<int>(c)), perClass[c]);
        if (c == SECTOR_MODE1 || c == SECTOR_MODE2_FORM1 || c == SECTOR_MODE2_FORM2)
            std::printf("  (%llu with EDC%s as regenerated)", intact[c],
                        c == SECTOR_MODE2_FORM2 ? "" : " and parity");
        std::printf("\n");
    }
    std::printf("  pair: %llu bytes of data + %llu bytes of mode = %llu bytes (%.1f%% of the "
                "image)\n",
                dataBytes, modeBytes, dataBytes + modeBytes, Percent(dataBytes + modeBytes, size));
    return true;
}
} // namespace

void ReportError(const CString& file, const CString& reason)
{
    std::fprintf(stderr, "zorv: %s: %s\n", file.c_str(), reason.c_str());
}

bool RunJob(CSplitJob& job, const CString& name, bool showProgress, CString& error)
{
    CProgress progress(name, showProgress);
    unsigned long long bytes = 0;
    while (!job.m_bDone)
    {
        if (g_interrupted)
        {
            job.Abandon();
            error = "interrupted; no output was written";
            return false;
        }
        const DWORD before = job.m_dwPosition;
        if (job.m_bCompressing)
            job.SplitStep();
        else
            job.RejoinStep();
        bytes += job.m_dwPosition - before;
        progress.Update(job.m_dwPosition, job.GetTotal(), bytes);
    }
    if (job.GetOutcome() != JobOutcome::Succeeded)
    {
        error = job.GetOutcomeText();
        return false;
    }
    return true;
}

int RunInfo(const std::vector<CString>& files)
{
    int status = 0;
    for (const CString& path : files)
        if (!DescribeImage(path))
            status = 1;
    return status;
}

int RunCompress(const std::vector<CString>& files, const CliOptions& options)
{
    int status = 0;
    for (const CString& image : files)
    {
        if (g_interrupted)
            return 1;
        const CString data = DataPathForImage(image);
        const CString mode = ModePathForImage(image);
        if (!CheckOutput(image, data, files, options) || !CheckOutput(image, mode, files, options))
        {
            status = 1;
            continue;
        }
        CCliJob job(options.removeZeros);
        switch (job.BeginSplit(image))
        {
        case JobSetup::Ok:
            break;
        case JobSetup::ImageFailed:
        case JobSetup::TooLarge:
            ReportError(image, job.GetSetupError());
            status = 1;
            continue;
        case JobSetup::DataFailed:
            ReportError(data, job.GetSetupError());
            status = 1;
            continue;
        case JobSetup::ModeFailed:
            ReportError(mode, job.GetSetupError());
            status = 1;
            continue;
        }
        const unsigned long long size = job.GetTotal();
        CString error;
        if (!RunJob(job, image, ShowProgress(options), error))
        {
            ReportError(image, error);
            status = 1;
            continue;
        }
        if (options.verify && !VerifyPair(mode, image, error))
        {
            // The image is untouched; a pair that does not rebuild it must not stay.
            CFileSystem::Disk().Remove(data);
            CFileSystem::Disk().Remove(mode);
            ReportError(image, CString("verification failed, pair removed: ") + error);
            status = 1;
            continue;
        }
        if (!options.quiet)
        {
            CFile out;
            unsigned long long after = 0;
            for (const CString& path : {data, mode})
                if (out.Open(path, CFile::modeRead))
                {
                    after += out.GetLength64();
                    out.Close();
                }
            std::printf("%s: %llu -> %llu bytes (%.1f%%)%s\n", image.c_str(), size, after,
                        Percent(after, size), options.verify ? ", verified" : "");
        }
    }
    return status;
}

int RunDecompress(const std::vector<CString>& files, const CliOptions& options)
{
    int status = 0;
    for (const CString& mode : files)
    {
        if (g_interrupted)
            return 1;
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
        const CString image = ImagePathForMode(mode);
        if (!CheckOutput(mode, image, files, options))
        {
            status = 1;
            continue;
        }
        CCliJob job(false);
        switch (job.BeginRejoin(mode))
        {
        case JobSetup::Ok:
            break;
        case JobSetup::ModeFailed:
        case JobSetup::TooLarge:
            ReportError(mode, job.GetSetupError());
            status = 1;
            continue;
        case JobSetup::DataFailed:
            ReportError(DataPathForMode(mode), job.GetSetupError());
            status = 1;
            continue;
        case JobSetup::ImageFailed:
            ReportError(image, job.GetSetupError());
            status = 1;
            continue;
        }
        CString error;
        if (!RunJob(job, mode, ShowProgress(options), error))
        {
            ReportError(mode, error);
            status = 1;
            continue;
        }
        if (!options.quiet)
        {
            CFile out;
            const unsigned long long size =
                out.Open(image, CFile::modeRead) ? out.GetLength64() : 0;
            std::printf("%s -> %s: %llu bytes\n", mode.c_str(), image.c_str(), size);
        }
    }
    return status;
}

int main(int argc, char** argv)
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
                return 0;
            }
            else if (arg == "--version")
            {
                std::puts("zorv 1.2.0");
                return 0;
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

    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    int status;
    if (command == "info")
        status = RunInfo(files);
    else if (command == "compress")
        status = RunCompress(files, options);
    else
        status = RunDecompress(files, options);
    if (g_interrupted)
    {
        std::fputs("zorv: interrupted\n", stderr);
        return 130;
    }
    return status;
}
