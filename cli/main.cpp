#include "cli/json.h"
#include "cli/mount.h"
#include "platform/core/process.h"
#include "sector/cd_sector.h"
#include "split/image_checksum.h"
#include "split/image_removal.h"
#include "split/split_job.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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
  info FILE...           describe an image: what compress would store (sectors per class,
                         EDC/ECC that regeneration reproduces, the pair's size); or a pair
                         given by its .mode file: its records and the image it rebuilds
  compress IMAGE...      write IMAGE.data and IMAGE.mode, and IMAGE.sha1 with the image's SHA-1
  decompress PAIR.mode...
                         rebuild the image named by PAIR (PAIR.mode without ".mode"); when
                         PAIR.sha1 is there, an image that does not match it is not written
  verify PAIR.mode...    rebuild the image in memory, write nothing, print its checksums, and
                         check it against PAIR.sha1 when that is there
  hash IMAGE...          print an image's checksums
  mount [-f] [--check] PAIR.mode... MOUNTPOINT
                         show each pair's image as a read-only file in MOUNTPOINT without
                         rebuilding it (Linux, FUSE); 'fusermount3 -u MOUNTPOINT' ends it

A checksum line reads: SIZE  CRC32  MD5  SHA-1  FILE (lower-case hex, as catalogues of
verified discs list them).

Options:
  --remove-zeros   compress: also cut trailing zero bytes from each sector's payload
  --verify         compress: rebuild the new pair and compare it with the image before the
                   pair takes its final names
  --delete         compress: remove the image once the pair and its checksum are written, the
                   pair has been read back and rebuilds the image, and the image is unchanged
  --no-checksum    compress: write no IMAGE.sha1 (with --delete, only together with --verify);
                   decompress, verify: do not check against PAIR.sha1
  --json           info: print a JSON array with one object per file
  --force          replace existing output files
  -f               mount: stay in the foreground until Ctrl-C (default: detach)
  --check          mount: check each image against IMAGE.sha1 (sha1sum format) where there
                   is one beside its pair, before showing it
  -q, --quiet      no progress bar and no summary lines
  -h, --help       show this help
  --version        show the version

Exit status: 0 when every file succeeded, 1 when any failed (a damaged pair, a checksum that
does not match), 2 for a usage error, 130 when interrupted.
)";

struct CliOptions
{
    bool removeZeros = false;
    bool verify = false;
    bool remove = false;
    bool noChecksum = false;
    bool json = false;
    bool force = false;
    bool quiet = false;
};

/// The commands an option goes with.
struct OptionScope
{
    bool CliOptions::*flag;
    const char* name;
    std::vector<std::string_view> commands;
};

const std::vector<OptionScope>& OptionScopes()
{
    static const std::vector<OptionScope> scopes = {
        {&CliOptions::removeZeros, "--remove-zeros", {"compress"}},
        {&CliOptions::verify, "--verify", {"compress"}},
        {&CliOptions::remove, "--delete", {"compress"}},
        {&CliOptions::noChecksum, "--no-checksum", {"compress", "decompress", "verify"}},
        {&CliOptions::json, "--json", {"info"}},
    };
    return scopes;
}

const OptionScope* FindOption(std::string_view name)
{
    for (const OptionScope& scope : OptionScopes())
        if (name == scope.name)
            return &scope;
    return nullptr;
}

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

/// Runs `one` on every file until an interrupt; 1 when any failed.
int ForEachFile(const std::vector<CString>& files, const std::function<bool(const CString&)>& one)
{
    int status = 0;
    for (const CString& path : files)
    {
        if (g_interrupted)
        {
            g_cutShort = true;
            break;
        }
        if (!one(path))
            status = 1;
    }
    return status;
}

/// Every file `info` describes: text on stdout as it goes, or JSON objects printed together.
class CInfoOutput
{
public:
    explicit CInfoOutput(bool json) : m_json(json) {}
    bool IsJson() const { return m_json; }
    void Add(const CJsonObject& object) { m_objects.push_back(object.Text()); }
    /// A file that could not be described: reported on stderr, and in the JSON too.
    void Failed(const CString& path, const CString& reason)
    {
        ReportError(path, reason);
        if (m_json)
            Add(CJsonObject().Add("file", path.str()).Add("error", reason.str()));
    }
    /// The JSON array, one object a line.
    void Finish() const
    {
        if (!m_json)
            return;
        std::fputs("[", stdout);
        for (std::size_t i = 0; i < m_objects.size(); ++i)
            std::printf("%s\n%s", i ? "," : "", m_objects[i].c_str());
        std::fputs("\n]\n", stdout);
    }

private:
    bool m_json;
    std::vector<std::string> m_objects;
};

/// Runs a dry-run job for `info` to its end, given how its set-up went; false, reported, when
/// it failed.
bool RunDescribed(CSplitJob& job, JobSetup setup, const CString& path, CInfoOutput& output)
{
    CString error;
    if (setup != JobSetup::Ok)
    {
        output.Failed(job.GetSetupPath(), job.GetSetupError());
        return false;
    }
    if (!RunJob(job, path, false, error))
    {
        output.Failed(path, error);
        return false;
    }
    return true;
}

bool DescribeImage(const CString& path, CInfoOutput& output)
{
    CSplitJob job;
    job.SetDryRun(true);
    if (!RunDescribed(job, job.BeginSplit(path), path, output))
        return false;
    const SplitCounts& counts = job.GetCounts();
    const ULONGLONG size = job.GetImageBytes();
    ULONGLONG sectors = 0;
    for (ULONGLONG n : counts.sectors)
        sectors += n;
    const ULONGLONG pair = counts.dataBytes + counts.modeBytes;
    if (output.IsJson())
    {
        std::string classes = "[";
        for (std::size_t c = 0; c < SECTOR_CLASS_COUNT; ++c)
        {
            const SectorClassInfo& info = SECTOR_CLASSES[c];
            CJsonObject entry;
            entry.Add("class", ULONGLONG(c))
                .Add("name", ClassName(c))
                .Add("sectors", counts.sectors[c]);
            if (info.Regenerated())
                entry.Add("edcStored", counts.edcStored[c]);
            if (info.hasEcc)
                entry.Add("parityStored", counts.eccStored[c]);
            classes += (c ? ", " : "") + entry.Text();
        }
        output.Add(CJsonObject()
                       .Add("file", path.str())
                       .Add("kind", "image")
                       .Add("bytes", size)
                       .Add("sectors", sectors)
                       .Add("partialSectorBytes", counts.tailBytes)
                       .AddRaw("classes", classes + "]")
                       .Add("storedWholeUnrebuildable", counts.demoted)
                       .AddRaw("pair", CJsonObject()
                                           .Add("dataBytes", counts.dataBytes)
                                           .Add("modeBytes", counts.modeBytes)
                                           .Add("bytes", pair)
                                           .Add("percentOfImage", Percent(pair, size))
                                           .Text()));
        return true;
    }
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
    std::printf("  pair: %llu bytes of data + %llu bytes of mode = %llu bytes (%.1f%% of the "
                "image)\n",
                counts.dataBytes, counts.modeBytes, pair, Percent(pair, size));
    return true;
}

bool DescribePair(const CString& mode, CInfoOutput& output)
{
    CSplitJob job;
    job.SetDryRun(true);
    if (!RunDescribed(job, job.BeginRejoin(mode), mode, output))
        return false;
    const ULONGLONG size = job.GetImageBytes();
    // One record a sector, the partial last sector included.
    const ULONGLONG records = (size + SECTOR_SIZE - 1) / SECTOR_SIZE;
    const ULONGLONG modeBytes = job.GetTotal();
    FileStatus data;
    CFileSystem::Disk().Stat(DataPathForMode(mode), data);
    const CString image = ImagePathForMode(mode);
    if (output.IsJson())
    {
        output.Add(CJsonObject()
                       .Add("file", mode.str())
                       .Add("kind", "pair")
                       .Add("image", image.str())
                       .Add("records", records)
                       .Add("imageBytes", size)
                       .Add("dataBytes", data.size)
                       .Add("modeBytes", modeBytes));
        return true;
    }
    std::printf("%s: %llu records, rebuilds %s of %llu bytes\n", mode.c_str(), records,
                image.c_str(), size);
    std::printf("  pair: %llu bytes of data + %llu bytes of mode = %llu bytes (%.1f%% of the "
                "image)\n",
                data.size, modeBytes, data.size + modeBytes, Percent(data.size + modeBytes, size));
    return true;
}

/// A .mode file a rejoin can start from; reports why not.
bool IsModeFile(const CString& mode)
{
    const std::string_view name(mode.str());
    if (name.ends_with(".zorv"))
    {
        ReportError(mode, "the single-file .zorv form cannot be decompressed; give the "
                          ".mode file of a .data/.mode pair");
        return false;
    }
    if (!IsModePath(mode))
    {
        ReportError(mode, "not a .mode file");
        return false;
    }
    return true;
}

int RunInfo(const std::vector<CString>& files, const CliOptions& options)
{
    CInfoOutput output(options.json);
    const int status = ForEachFile(files,
                                   [&](const CString& path)
                                   {
                                       if (IsModePath(path))
                                           return DescribePair(path, output);
                                       return DescribeImage(path, output);
                                   });
    output.Finish();
    return status;
}

/// The line `verify` and `hash` print: SIZE  CRC32  MD5  SHA-1  FILE.
void PrintChecksums(ULONGLONG size, const ImageDigests& digests, const CString& file)
{
    std::printf("%llu  %s  %s  %s  %s\n", size, digests.crc32.c_str(), digests.md5.c_str(),
                digests.sha1.c_str(), file.c_str());
}

/// Makes `checksum` expect what IMAGE.sha1 says, unless --no-checksum. A file that is there
/// but cannot be used is reported against `input`: false. `checked` tells whether it is used.
bool ExpectChecksumFile(CImageChecksum& checksum, const CString& image, const CString& input,
                        const CliOptions& options, bool& checked)
{
    checked = false;
    if (options.noChecksum)
        return true;
    CString reason;
    switch (checksum.ExpectChecksumFile(CFileSystem::Disk(), image, reason))
    {
    case ChecksumFileState::Read:
        checked = true;
        return true;
    case ChecksumFileState::Absent:
        return true;
    default:
        ReportError(input, reason + " Use --no-checksum to go on without it.");
        return false;
    }
}

/// compress --delete, once the pair is committed: reads the pair back, checks that it rebuilds
/// the image the split read (SHA-1 `sha1`) and that the checksum file says so too, and removes
/// the image if it is unchanged since `before`. Any doubt keeps it.
bool RemoveImage(const CString& image, const FileStatus& before, const CString& sha1,
                 const CliOptions& options)
{
    CSplitJob readBack;
    CImageChecksum checksum;
    checksum.SetBackground(true);
    CString reason;
    bool ok = BeginReadBack(readBack, checksum, image, sha1) == JobSetup::Ok;
    if (!ok)
        reason = readBack.GetSetupPath() + ": " + readBack.GetSetupError();
    else if (!RunJob(readBack, ModePathForImage(image), ShowProgress(options), reason))
    {
        ok = false;
        if (g_cutShort)
            reason = "interrupted while the pair was read back";
    }
    if (ok && !options.noChecksum)
    {
        CString written;
        ok = ReadChecksumFile(CFileSystem::Disk(), image, written, reason) ==
                 ChecksumFileState::Read &&
             written == sha1;
        if (!ok && reason.IsEmpty())
            reason = CString("the checksum file ") + ChecksumPathForImage(image) +
                     " does not hold the image's SHA-1";
    }
    if (ok)
        ok = RemoveUnchangedImage(CFileSystem::Disk(), image, before, reason);
    if (!ok)
    {
        ReportError(image, CString("not removed: ") + reason);
        return false;
    }
    if (!options.quiet)
        std::printf("%s: removed; the pair rebuilds it\n", image.c_str());
    return true;
}

bool CompressImage(const CString& image, const CliOptions& options, const std::vector<FileId>& read)
{
    // The image as it is before the split: --delete removes only this very file, unchanged.
    FileStatus before;
    if (options.remove && !CFileSystem::Disk().Stat(image, before))
    {
        ReportError(image, CFileSystem::Disk().GetErrorText());
        return false;
    }
    CSplitJob job;
    job.SetRemoveZeros([&] { return options.removeZeros; });
    job.SetReplace(options.force);
    job.SetVerify(options.verify);
    job.ProtectFiles(read);
    // The checksum comes from the split's own reading of the image: no second pass.
    CImageChecksum checksum;
    checksum.SetBackground(true);
    if (!options.noChecksum)
        checksum.WriteChecksumFile(job, image);
    if (!options.noChecksum || options.remove)
        checksum.Attach(job);
    CString error;
    if (!Began(job, job.BeginSplit(image)))
        return false;
    if (!RunJob(job, image, ShowProgress(options), error))
    {
        ReportError(image, error);
        return false;
    }
    if (!options.quiet)
    {
        const SplitCounts& counts = job.GetCounts();
        const ULONGLONG after = counts.dataBytes + counts.modeBytes;
        const ULONGLONG size = job.GetImageBytes() / (options.verify ? 2 : 1);
        std::printf("%s: %llu -> %llu bytes (%.1f%%)%s%s\n", image.c_str(), size, after,
                    Percent(after, size), options.verify ? ", verified" : "",
                    options.noChecksum ? "" : ", SHA-1 in .sha1");
    }
    return !options.remove || RemoveImage(image, before, checksum.GetDigests().sha1, options);
}

bool DecompressPair(const CString& mode, const CliOptions& options, const std::vector<FileId>& read)
{
    if (!IsModeFile(mode))
        return false;
    const CString image = ImagePathForMode(mode);
    CSplitJob job;
    job.SetReplace(options.force);
    job.ProtectFiles(read);
    CImageChecksum checksum;
    checksum.SetBackground(true);
    bool checked = false;
    if (!ExpectChecksumFile(checksum, image, mode, options, checked))
        return false;
    if (checked)
        checksum.Attach(job);
    CString error;
    if (!Began(job, job.BeginRejoin(mode)))
        return false;
    if (!RunJob(job, mode, ShowProgress(options), error))
    {
        ReportError(mode, error);
        return false;
    }
    if (!options.quiet)
        std::printf("%s -> %s: %llu bytes%s\n", mode.c_str(), image.c_str(), job.GetImageBytes(),
                    checked ? ", SHA-1 matches .sha1" : "");
    return true;
}

bool VerifyPair(const CString& mode, const CliOptions& options)
{
    if (!IsModeFile(mode))
        return false;
    const CString image = ImagePathForMode(mode);
    CSplitJob job;
    job.SetDryRun(true);
    CImageChecksum checksum(HashSet::All);
    checksum.SetBackground(true);
    bool checked = false;
    if (!ExpectChecksumFile(checksum, image, mode, options, checked))
        return false;
    checksum.Attach(job);
    if (!Began(job, job.BeginRejoin(mode)))
        return false;
    CString error;
    const bool ok = RunJob(job, mode, ShowProgress(options), error);
    // A rebuilt image that only fails the checksum file's check still has its checksums.
    if (checksum.IsComplete())
        PrintChecksums(job.GetImageBytes(), checksum.GetDigests(), image);
    if (!ok)
        ReportError(mode, error);
    return ok;
}

bool HashImage(const CString& path, const CliOptions& options)
{
    CImageHashes hashes(HashSet::All);
    CString reason = hashes.GetErrorText();
    bool ok = hashes.IsReady();
    {
        CProgress progress(path, ShowProgress(options));
        ok = ok && HashFile(CFileSystem::Disk(), path, hashes, reason,
                            [&](ULONGLONG done, ULONGLONG length)
                            {
                                progress.Update(length ? double(done) / double(length) : 1.0, done);
                                return !g_interrupted;
                            });
    }
    if (!ok)
    {
        if (g_interrupted)
        {
            g_cutShort = true;
            reason = "interrupted";
        }
        ReportError(path, reason);
        return false;
    }
    PrintChecksums(hashes.GetSize(), hashes.Finish(), path);
    return true;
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
            else if (const OptionScope* scope = FindOption(arg))
                options.*scope->flag = true;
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
        {
            command = arg;
            // mount takes the rest of the line, options included, and sets up its own signals.
            if (command == "mount")
                return RunMount(argc - i - 1, argv + i + 1, options.quiet);
        }
        else
            files.emplace_back(argv[i]);
    }

    const bool known = command == "info" || command == "compress" || command == "decompress" ||
                       command == "verify" || command == "hash";
    CString misuse;
    for (const OptionScope& scope : OptionScopes())
    {
        const auto& commands = scope.commands;
        if (!(options.*scope.flag) ||
            std::find(commands.begin(), commands.end(), command) != commands.end())
            continue;
        misuse = CString(scope.name) + " goes with ";
        for (std::size_t i = 0; i < commands.size(); ++i)
            misuse += CString(i == 0                     ? ""
                              : i + 1 == commands.size() ? " or "
                                                         : ", ") +
                      CString(commands[i]);
    }
    // Without a checksum file, only the verification's comparison vouches for the pair.
    if (options.remove && options.noChecksum && !options.verify)
        misuse = "--delete with --no-checksum needs --verify";
    if (!known || files.empty() || !misuse.IsEmpty())
    {
        if (command.empty())
            std::fputs("zorv: no command given\n", stderr);
        else if (!known)
            std::fprintf(stderr, "zorv: unknown command '%s'\n", std::string(command).c_str());
        else if (files.empty())
            std::fprintf(stderr, "zorv: %s needs at least one file\n",
                         std::string(command).c_str());
        else
            std::fprintf(stderr, "zorv: %s\n", misuse.c_str());
        std::fputs("Try 'zorv --help'.\n", stderr);
        return 2;
    }

    InstallInterruptHandler(OnInterrupt);

    int status;
    if (command == "info")
        status = RunInfo(files, options);
    else if (command == "compress")
    {
        const std::vector<FileId> read = FilesRead(files, true);
        status = ForEachFile(files, [&](const CString& image)
                             { return CompressImage(image, options, read); });
    }
    else if (command == "decompress")
    {
        const std::vector<FileId> read = FilesRead(files, false);
        status = ForEachFile(files, [&](const CString& mode)
                             { return DecompressPair(mode, options, read); });
    }
    else if (command == "verify")
        status = ForEachFile(files, [&](const CString& mode) { return VerifyPair(mode, options); });
    else
        status =
            ForEachFile(files, [&](const CString& image) { return HashImage(image, options); });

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
