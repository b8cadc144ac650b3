// The commands on the single-file form where the build has no archive library (no zstd, FLAC
// or LZMA): each says so.

#include "cli/archive_commands.h"

#include <cstdio>

namespace
{
// Always returns false, so that a command can report and fail in one return statement.
bool NotAvailable(const CString& file)
{
    ReportError(file, "the single-file .zorv form is not available in this build");
    return false;
}
} // namespace

// Reports nothing: the empty list only says that no file would be written, and the message comes
// from PackOne or PackInto.
std::vector<CString> PackOutputs(const CString&)
{
    return {};
}

std::vector<CString> UnpackOutputs(const CString&, const CString&)
{
    return {};
}

bool PackOne(const CString& input, const CommandOptions&, const std::vector<FileId>&,
             IConsoleObserver&)
{
    return NotAvailable(input);
}

// Names the archive, not the inputs, so one message covers them all.
bool PackInto(const std::vector<CString>&, const CString& archive, const CommandOptions&,
              const std::vector<FileId>&, IConsoleObserver&)
{
    return NotAvailable(archive);
}

bool UnpackOne(const CString& archive, const CommandOptions&, const std::vector<FileId>&,
               IConsoleObserver&)
{
    return NotAvailable(archive);
}

// The quiet flag is ignored, since it governs summary lines and not errors.
bool VerifyOne(const CString& archive, bool, IConsoleObserver&)
{
    return NotAvailable(archive);
}

// The failure goes through the output object instead of ReportError, which keeps it with the rest
// of what info reports.
bool DescribeOne(const CString& archive, CInfoOutput& output)
{
    output.Failed(archive, "the single-file .zorv form is not available in this build");
    return false;
}

// Prints one line however many targets were given.
int RunVerifyDat(const ParsedCommandLine&, const RunSettings&, IConsoleObserver&)
{
    std::fputs("zorv: verify --dat: not available in this build\n", stderr);
    return 1;
}
