#pragma once

// Commands run through the shell for the command-line tool's tests.

#include "support/cli_cases.h"

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

/// Reads what a command started by popen writes to its end; that, and its exit status.
inline CliRun FinishShell(FILE* pipe)
{
    CliRun run{-1, {}};
    if (!pipe)
        return run;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

/// Runs a shell command; its stdout (stderr too where it says 2>&1), and the shell's exit
/// status.
inline CliRun Shell(const std::string& command)
{
    return FinishShell(popen(command.c_str(), "r"));
}

/// Runs shell commands all at the same time; each one's output and status, in the order given.
inline std::vector<CliRun> ShellTogether(const std::vector<std::string>& commands)
{
    std::vector<FILE*> pipes;
    for (const std::string& command : commands)
        pipes.push_back(popen(command.c_str(), "r"));
    std::vector<CliRun> runs;
    for (FILE* pipe : pipes)
        runs.push_back(FinishShell(pipe));
    return runs;
}
