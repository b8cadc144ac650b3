#pragma once

// The cases of `zorv` run as a program that the Linux tests (through the shell) and the Windows
// tests (as Windows starts programs) share: one table each, one loop each, run through either
// system's way of starting zorv.

#include <functional>
#include <string>
#include <vector>

struct CliRun
{
    int status;
    std::string out; ///< stdout and stderr together
};

/// Runs zorv with `arguments` (UTF-8) to its end.
using CliRunner = std::function<CliRun(const std::vector<std::string>& arguments)>;
/// Runs zorv once for each list of arguments, all at the same time, each to its end; the runs in
/// the order given.
using CliRunnerTogether =
    std::function<std::vector<CliRun>(const std::vector<std::vector<std::string>>& commands)>;

/// Usage errors exit with 2 and point to the help, which, like the version, exits with 0.
void ExpectUsageErrors(const CliRunner& zorv);
/// Files that cannot be used are named, with the reason, and the exit status is 1; nothing is
/// written.
void ExpectFileErrors(const CliRunner& zorv);
/// No output is ever a file the command reads, or one it cannot replace whole, even with --force:
/// every file that was there stays as it was, and no temporary is left.
void ExpectNoFileReadIsWritten(const CliRunner& zorv);
/// Two compresses of one image at once, round after round: at least one succeeds, one that does
/// not says why and exits with 1, the pair left behind gives the image back, and no temporary
/// stays.
void ExpectConcurrentJobsLeaveAWholePair(const CliRunner& zorv, const CliRunnerTogether& together,
                                         int rounds);
