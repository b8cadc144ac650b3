#pragma once

// What an operation on the single-file form ends in: an outcome and a message that names the
// file or member and the range, carried to the window or the command line unchanged.

#include "platform/core/cstring.h"
#include "platform/core/types.h"

#include <functional>
#include <vector>

enum class ArchiveOutcome
{
    Succeeded,
    ReadFailed,   ///< a file could not be opened or read
    WriteFailed,  ///< an output could not be written, flushed or given its final name
    NotArchive,   ///< no archive header
    NewerVersion, ///< made by a newer version of the format
    Damaged,      ///< a header, directory, index or chunk that breaks the format or its checksum
    Mismatch,     ///< a member's bytes do not give the size and digests the directory holds
    BadName,      ///< a member name that would leave the folder, or two that clash
    BadInput,     ///< packing: an input that cannot be packed (a cue sheet's missing file, ...)
    Exists,       ///< an output exists and replacing was not asked for, or cannot be written
    VerifyFailed, ///< the new archive does not read back as what was packed
    Abandoned,
};

/// The outcome of an operation and what it says, naming the file or member and the range.
struct ArchiveResult
{
    ArchiveOutcome outcome = ArchiveOutcome::Succeeded;
    CString message;
    /// Said whatever the outcome: what was damaged in the archive's catalogue and read from its
    /// copy, so that a success on the copy does not hide the damage.
    std::vector<CString> notes;
    bool Succeeded() const { return outcome == ArchiveOutcome::Succeeded; }
};

/// Progress in member bytes read or written; false from it abandons the operation.
using ArchiveProgress = std::function<bool(ULONGLONG done, ULONGLONG total)>;
