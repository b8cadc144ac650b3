#pragma once

// Commands run through the shell for the command-line tool's tests.

#include "support/cli_cases.h"

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

/// Runs a shell command; its stdout (stderr too where it says 2>&1), and the shell's exit
/// status.
inline CliRun Shell(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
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
