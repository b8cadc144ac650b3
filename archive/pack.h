#pragma once

// `zorv pack`: an image, a sheet with its tracks or a pair (NAME.mode) into NAME.zorv beside
// it, or several of them into one archive (what is read: pack_inputs.h), written under a temporary
// name, optionally read back, and committed without replacing unless asked; with `del`, the inputs
// are removed once the committed archive reads back as what was packed.

#include "archive/archive_packer.h"
#include "archive/pack_inputs.h"

#include <optional>
#include <vector>

struct PackOptions
{
    bool best = false;   ///< slower, smaller: stronger levels and LZMA where it wins
    bool force = false;  ///< an existing archive may be replaced
    bool verify = false; ///< read the new archive back before the commit
    bool del = false;    ///< remove the inputs once the committed archive reads back as packed
    std::vector<FileId> protect; ///< files no output may be (every file the command names)
    /// Extents and levels; levels follow `best` unless `tuned` is set.
    PackTuning tuning;
    bool tuned = false;
    /// Set: an existing archive may be replaced only if it is one of these files (the one the
    /// user was asked about), whatever `force` says.
    std::optional<std::vector<FileId>> replaceOnly;
};

struct PackReport
{
    CString archivePath;
    std::vector<MemberEntry> members;
    std::vector<CString> inputs; ///< every file read
    ULONGLONG inputBytes = 0;
    ULONGLONG archiveBytes = 0;
    bool inputsRemoved = false;
    CString keptReason; ///< with `del`: why the inputs were kept
};

/// Packs `input` into its archive. With `del`, a failure to remove the inputs is not a failure
/// of the pack: `report.inputsRemoved` and `report.keptReason` say what happened.
ArchiveResult Pack(CFileSystem& fileSystem, const CString& input, const PackOptions& options,
                   const ArchiveProgress& progress, PackReport& report);
/// Packs every one of `inputs` (each as Pack reads one) into the one archive `archivePath`,
/// their members in order under their plain names, which must differ but for case.
ArchiveResult Pack(CFileSystem& fileSystem, const std::vector<CString>& inputs,
                   const CString& archivePath, const PackOptions& options,
                   const ArchiveProgress& progress, PackReport& report);
