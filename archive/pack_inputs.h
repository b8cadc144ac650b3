#pragma once

// What a pack reads, resolved from the one path it is given: a cue sheet and the files it names,
// a pair (NAME.mode) read as the image it rebuilds, or one image. Every file is opened here, at
// the start, so that the pack knows its inputs by identity.

#include "archive/archive_packer.h"
#include "split/pair_reader.h"

#include <memory>
#include <string>
#include <vector>

/// Everything a pack reads: the files (open from the start, so that they are known by identity),
/// and the members they give.
struct PackInputs
{
    std::vector<std::unique_ptr<CFile>> files;
    std::vector<CString> paths;
    std::vector<FileStatus> before; ///< as the pack found them, for --delete
    std::vector<CString> sha1;      ///< with --delete: each file's SHA-1 as the pack found it
    std::unique_ptr<CPairReader> pair;
    std::string cueText;
    std::vector<CueFile> cue;
    std::vector<PackMember> members;
    unsigned permissions = 0644;
};

/// Opens every file `input` stands for and describes its members; false with `result` saying
/// which file or name is refused.
bool ResolveInputs(CFileSystem& fs, const CString& input, PackInputs& inputs,
                   ArchiveResult& result);

/// NAME.zorv for `input`: NAME is the input's name (the image's, for a pair) without its last
/// extension.
CString ArchivePathFor(const CString& input);
/// Whether Pack reads `input` as a cue sheet: its name ends in ".cue", in any case.
bool IsCueSheetPath(const CString& input);
