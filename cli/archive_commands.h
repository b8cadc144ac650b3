#pragma once

// The commands on the single-file form NAME.zorv (pack, unpack, and decompress, verify and info
// of a .zorv) and verify --dat. archive_commands.cpp runs them where the build has the archive
// library; elsewhere archive_none.cpp says they are not available, chosen by CMake.

#include "archive/archive_path.h"
#include "cli/command_line.h"
#include "cli/render.h"
#include "split/operations.h"
#include "split/pair_names.h"

#include <string>
#include <vector>

/// The archive a pack of `input` writes.
std::vector<CString> PackOutputs(const CString& input);
/// The files an unpack of `archive` writes (into `folder`, or beside it), as its directory names
/// them; none when it cannot be read (the unpack then says why).
std::vector<CString> UnpackOutputs(const CString& archive, const CString& folder = CString());
/// Packs one file; false when it failed (or, with --delete, its inputs were kept).
bool PackOne(const CString& input, const CommandOptions& options,
             const std::vector<FileId>& protect, IConsoleObserver& observer);
/// Packs every one of `inputs` into the one archive `archive` (pack -o); false when it failed.
bool PackInto(const std::vector<CString>& inputs, const CString& archive,
              const CommandOptions& options, const std::vector<FileId>& protect,
              IConsoleObserver& observer);
/// Unpacks one archive beside it (unpack, and decompress of a .zorv); false when it failed.
bool UnpackOne(const CString& archive, const CommandOptions& options,
               const std::vector<FileId>& protect, IConsoleObserver& observer);
/// Checks one archive and prints each member's checksum line, then (unless `quiet`) a line that
/// says it is intact; false when it failed.
bool VerifyOne(const CString& archive, bool quiet, IConsoleObserver& observer);
/// Adds one archive to `info`'s output; false when it could not be described.
bool DescribeOne(const CString& archive, CInfoOutput& output);
/// `zorv verify --dat`: 0 when every target matches the catalogue.
int RunVerifyDat(const ParsedCommandLine& line, const RunSettings& run, IConsoleObserver& observer);
