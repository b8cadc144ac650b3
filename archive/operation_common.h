#pragma once

// Small pieces every operation on the single-file form uses: its results, the message for an
// output that cannot be written, what its outputs may replace, and opening the archive it reads.

#include "archive/archive_reader.h"
#include "jobs/job_outputs.h"

#include <optional>
#include <vector>

inline ArchiveResult Result(ArchiveOutcome outcome, const CString& message)
{
    return {outcome, message, {}};
}

/// "Couldn't write "PATH": REASON"
CString CouldntWrite(const CString& path, const CString& reason);

/// What an operation's outputs may replace: with `replaceOnly`, just those files (the ones the
/// user was asked about); never a file in `protect`.
void LimitReplacing(COutputSet& outputs, bool force,
                    const std::optional<std::vector<FileId>>& replaceOnly,
                    const std::vector<FileId>& protect);

bool EndsWithIgnoringCase(const CString& text, const char* suffix);

/// Opens `archive` for an operation, with the reader's outcome on failure.
bool OpenArchive(CArchiveReader& reader, const CString& archive, ArchiveResult& result);
