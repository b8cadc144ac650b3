// `zorv`: the command line parsed (command_line.h), the operations run (split/operations.h), and
// what they report shown (render.h).

#include "cli/archive_commands.h"
#include "cli/command_line.h"
#include "cli/command_outputs.h"
#include "cli/mount.h"
#include "cli/render.h"
#include "jobs/job_outputs.h"
#include "platform/core/process.h"
#include "split/image_checksum.h"
#include "split/operations.h"
#include "zorv_version.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <vector>

namespace
{
/// Sectors per step: large blocks, few system calls (the window's 17 are for its timer).
constexpr int CLI_SECTORS_PER_STEP = 128;

/// Set by Ctrl-C, SIGTERM or SIGHUP (or the console's events on Windows, from another thread);
/// the running operation stops at its next step.
std::atomic<bool> g_interrupted = false;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnInterrupt()
{
    g_interrupted = true;
}

/// The operations' observer on the console: a progress bar on stderr, and word of an interrupt.
class CConsoleObserver final : public IConsoleObserver
{
public:
    explicit CConsoleObserver(bool showProgress) : m_progress(showProgress) {}

    void Progress(const CString& file, double fraction, ULONGLONG bytes) override
    {
        m_progress.Update(file, fraction, bytes);
    }
    bool KeepGoing() override
    {
        if (g_interrupted)
            m_cutShort = true;
        return !m_cutShort;
    }
    /// Clears the bar before a line is printed.
    void Clear() override { m_progress.Clear(); }
    /// An interrupt cut work short: an operation stopped, or files were left undone. One that
    /// arrives after the last file was done changes nothing.
    bool CutShort() const { return m_cutShort; }

private:
    CProgressLine m_progress;
    bool m_cutShort = false;
};

RunSettings CliRun()
{
    // The command line runs its jobs flat out: hashing overlaps on a thread of its own.
    return {CLI_SECTORS_PER_STEP, true};
}

/// decompress and verify take a pair by its .mode file or an archive; anything else is refused
/// here, in words that name both.
bool TakesPairOrArchive(const CString& path)
{
    if (IsModePath(path) || IsArchivePath(path))
        return true;
    ReportError(path, "not a .mode or .zorv file");
    return false;
}

/// Runs `one` on every file until an interrupt; 1 when any failed.
int ForEachFile(const std::vector<CString>& files, CConsoleObserver& observer,
                const std::function<bool(const CString&)>& one)
{
    int status = 0;
    for (const CString& path : files)
    {
        if (!observer.KeepGoing())
            break;
        if (!one(path))
            status = 1;
    }
    return status;
}

/// ForEachFile for a command that writes (command_outputs.h): nothing runs when two inputs would
/// write one file, and no job writes a file an earlier one wrote. `protect` holds the files the
/// command reads, which the jobs are given as the files they may not write; each job's outputs
/// join it.
int ForEachJob(const std::vector<CString>& files, CConsoleObserver& observer,
               const CCommandOutputs::OutputsOf& outputsOf, std::vector<FileId>& protect,
               const std::function<bool(const CString&)>& one)
{
    CCommandOutputs outputs(CFileSystem::Disk(), protect);
    std::vector<CCommandOutputs::Clash> clashes;
    if (!outputs.Plan(files, outputsOf, clashes))
    {
        for (const CCommandOutputs::Clash& clash : clashes)
            ReportError(clash.input, CString("writes ") + Quoted(clash.output) + ", as " +
                                         Quoted(clash.other) +
                                         " does; nothing was written (give them to separate "
                                         "commands)");
        return 1;
    }
    int status = 0;
    for (std::size_t k = 0; k < files.size(); ++k)
    {
        if (!observer.KeepGoing())
            break;
        CString reason;
        if (!outputs.BeforeJob(k, reason))
        {
            ReportError(files[k], reason);
            status = 1;
            continue;
        }
        protect = outputs.Protected();
        if (!one(files[k]))
            status = 1;
        outputs.AfterJob(k);
    }
    return status;
}

/// A compress that failed; one of its outputs that could not be set up is named as pack names
/// its archive (`zorv: IMAGE: Couldn't create "IMAGE.data": reason`), not by the bare reason.
void ReportCompressFailure(const CString& image, const std::vector<CString>& outputs,
                           const CompressResult& result)
{
    const bool output = std::find(outputs.begin(), outputs.end(), result.file) != outputs.end();
    if (result.outcome == OperationOutcome::SetupFailed && output && result.reason != OUTPUT_EXISTS)
        ReportError(image,
                    CString("Couldn't create ") + Quoted(result.file) + ": " + result.reason);
    else
        ReportFailure(result);
}

int RunInfo(const ParsedCommandLine& line, CConsoleObserver& observer)
{
    CInfoOutput output(line.options.json);
    const int status = ForEachFile(line.files, observer,
                                   [&](const CString& path)
                                   {
                                       if (IsArchivePath(path))
                                           return DescribeOne(path, output);
                                       const DescribeResult result = DescribeFile(
                                           CFileSystem::Disk(), path, CliRun(), observer);
                                       if (!result.Succeeded())
                                       {
                                           output.Failed(result.file, result.reason);
                                           return false;
                                       }
                                       output.Add(path, result);
                                       return true;
                                   });
    output.Finish();
    return status;
}

int RunCompress(const ParsedCommandLine& line, CConsoleObserver& observer)
{
    const CommandOptions& given = line.options;
    CompressOptions options;
    options.removeZeros = given.removeZeros;
    options.verify = given.verify;
    options.checksumFile = !given.noChecksum;
    options.removeImage = given.remove;
    options.replace = given.force;
    options.protectedFiles = FilesRead(CFileSystem::Disk(), line.files, false);
    options.run = CliRun();
    const auto outputsOf = [&](const CString& image)
    {
        std::vector<CString> outputs = CSplitJob::OutputsOf(true, image);
        if (options.checksumFile)
            outputs.push_back(ChecksumPathForImage(image));
        return outputs;
    };
    return ForEachJob(line.files, observer, outputsOf, options.protectedFiles,
                      [&](const CString& image)
                      {
                          const CompressResult result =
                              CompressImage(CFileSystem::Disk(), image, options, observer);
                          observer.Clear();
                          const bool committed =
                              result.Succeeded() || result.outcome == OperationOutcome::NotRemoved;
                          if (committed && !given.quiet)
                              PrintCompressed(image, result, given.verify, !given.noChecksum);
                          if (!given.quiet)
                              HintPack(image, committed ? &result : nullptr);
                          if (!result.Succeeded())
                          {
                              ReportCompressFailure(image, outputsOf(image), result);
                              return false;
                          }
                          if (result.removed && !given.quiet)
                              PrintRemoved(image);
                          return true;
                      });
}

int RunDecompress(const ParsedCommandLine& line, CConsoleObserver& observer)
{
    DecompressOptions options;
    options.checkChecksumFile = !line.options.noChecksum;
    options.replace = line.options.force;
    options.protectedFiles = FilesRead(CFileSystem::Disk(), line.files, true);
    options.run = CliRun();
    const auto outputsOf = [](const CString& input)
    {
        if (IsArchivePath(input))
            return UnpackOutputs(input);
        return IsModePath(input) ? CSplitJob::OutputsOf(false, input) : std::vector<CString>{};
    };
    return ForEachJob(line.files, observer, outputsOf, options.protectedFiles,
                      [&](const CString& mode)
                      {
                          if (!TakesPairOrArchive(mode))
                              return false;
                          if (IsArchivePath(mode))
                              return UnpackOne(mode, line.options, options.protectedFiles,
                                               observer);
                          const DecompressResult result =
                              DecompressPair(CFileSystem::Disk(), mode, options, observer);
                          observer.Clear();
                          if (!result.Succeeded())
                          {
                              ReportFailure(result);
                              return false;
                          }
                          if (!line.options.quiet)
                              PrintDecompressed(mode, result);
                          return true;
                      });
}

int RunVerify(const ParsedCommandLine& line, CConsoleObserver& observer)
{
    if (line.options.dat)
        return RunVerifyDat(line, CliRun(), observer);
    VerifyOptions options;
    options.checkChecksumFile = !line.options.noChecksum;
    options.run = CliRun();
    return ForEachFile(line.files, observer,
                       [&](const CString& mode)
                       {
                           if (!TakesPairOrArchive(mode))
                               return false;
                           if (IsArchivePath(mode))
                               return VerifyOne(mode, line.options.quiet, observer);
                           const VerifyResult result =
                               VerifyPair(CFileSystem::Disk(), mode, options, observer);
                           observer.Clear();
                           if (result.hashed)
                               PrintChecksums(result.imageBytes, result.digests, result.imagePath);
                           if (!result.Succeeded())
                               ReportFailure(result);
                           else if (!line.options.quiet)
                               PrintVerified(mode, result);
                           return result.Succeeded();
                       });
}

int RunHash(const ParsedCommandLine& line, CConsoleObserver& observer)
{
    return ForEachFile(line.files, observer,
                       [&](const CString& path)
                       {
                           const HashResult result = HashImage(CFileSystem::Disk(), path, observer);
                           observer.Clear();
                           if (!result.Succeeded())
                           {
                               ReportFailure(result);
                               return false;
                           }
                           PrintChecksums(result.bytes, result.digests, path);
                           return true;
                       });
}

int RunPack(const ParsedCommandLine& line, CConsoleObserver& observer)
{
    // A pair's data file is read too.
    std::vector<FileId> protect = FilesRead(CFileSystem::Disk(), line.files, true);
    if (line.options.output)
        return PackInto(line.files, line.options.outputPath, line.options, protect, observer) ? 0
                                                                                              : 1;
    return ForEachJob(line.files, observer, PackOutputs, protect,
                      [&](const CString& input)
                      { return PackOne(input, line.options, protect, observer); });
}

int RunUnpack(const ParsedCommandLine& line, CConsoleObserver& observer)
{
    std::vector<FileId> protect = FilesRead(CFileSystem::Disk(), line.files, false);
    const auto outputsOf = [&line](const CString& archive)
    { return UnpackOutputs(archive, line.options.directoryPath); };
    return ForEachJob(line.files, observer, outputsOf, protect,
                      [&](const CString& archive)
                      { return UnpackOne(archive, line.options, protect, observer); });
}

int RunCommand(const ParsedCommandLine& line, CConsoleObserver& observer)
{
    switch (line.command->id)
    {
    case CommandId::Info:
        return RunInfo(line, observer);
    case CommandId::Compress:
        return RunCompress(line, observer);
    case CommandId::Decompress:
        return RunDecompress(line, observer);
    case CommandId::Verify:
        return RunVerify(line, observer);
    case CommandId::Hash:
        return RunHash(line, observer);
    case CommandId::Mount:
        return RunMount(line.files, line.options, observer);
    case CommandId::Pack:
        return RunPack(line, observer);
    case CommandId::Unpack:
        return RunUnpack(line, observer);
    }
    return 2;
}
} // namespace

int ConsoleMain(int argc, char** argv)
{
    // First of all: an interrupt from the first moment on ends the program with 130, never by
    // the signal's own default action.
    InstallInterruptHandler(OnInterrupt);

    const ParsedCommandLine line = ParseCommandLine(argc, argv);
    switch (line.action)
    {
    case ParsedCommandLine::Action::Help:
        std::fputs(UsageText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case ParsedCommandLine::Action::Version:
        std::puts("zorv " ZORV_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case ParsedCommandLine::Action::UsageError:
        std::fprintf(stderr, "zorv: %s\nTry 'zorv --help'.\n", line.error.c_str());
        return 2;
    case ParsedCommandLine::Action::Run:
        break;
    }

    // info runs its jobs without a bar; mount's own output is lines.
    const bool showProgress = !line.options.quiet && IsTerminal(stderr) &&
                              line.command->id != CommandId::Info &&
                              line.command->id != CommandId::Mount;
    CConsoleObserver observer(showProgress);
    int status = 1;
    try
    {
        status = RunCommand(line, observer);
    }
    catch (const std::exception& e)
    {
        // Caught, so that the jobs unwind: their temporaries remove themselves on the way.
        observer.Clear();
        std::fprintf(stderr, "zorv: %s\n",
                     dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what());
    }
    observer.Clear();

    // A summary that could not be written is a failure too (a full disk, a closed pipe).
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
    {
        ReportError("standard output", errno ? std::strerror(errno) : "write error");
        status = 1;
    }
    // An interrupt counts only when it cut work short; after the last commit it changes nothing.
    if (observer.CutShort())
    {
        std::fputs("zorv: interrupted\n", stderr);
        return 130;
    }
    return status;
}
