#pragma once

// What a pack reads, resolved from the paths it is given: a sheet that describes a disc (a cue
// sheet, a .gdi sheet, a CloneCD set NAME.ccd/.img/.sub given by any of the three, a cdrdao .toc)
// and the files it names, a pair (NAME.mode) read as the image it rebuilds, or one image. Every
// file is opened here, at the start, so that the pack knows its inputs by identity. A pair's
// checksum file (PAIR.sha1) is read here too: the image must match it, as a decompress requires;
// one that cannot be used refuses the pair.

#include "archive/archive_packer.h"
#include "split/pair_reader.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

/// Everything a pack reads: the files (open from the start, so that they are known by identity),
/// and the members they give.
struct PackInputs
{
    /// Every file read, through the very handle its bytes are packed from (a pair's two are its
    /// reader's own).
    std::vector<CFile*> files;
    std::vector<CString> paths;
    std::vector<FileStatus> before; ///< as the pack found them, for --delete
    std::vector<CString> sha1;      ///< with --delete: each file's SHA-1 as the pack found it
    std::vector<std::unique_ptr<CFile>> opened; ///< the handles opened here
    std::vector<std::unique_ptr<CPairReader>> pairs;
    /// A pair with a checksum file: its member, the SHA-1 the file gives for the image, and the
    /// file.
    struct PairCheck
    {
        std::size_t member = 0;
        CString input;
        CString expectedSha1;
        CString checksumPath;
    };
    std::vector<PairCheck> pairChecks;
    /// The sheets' texts and the files they describe, where the members' readers and `cue`
    /// point (a deque keeps them in place as more are added).
    std::deque<std::string> sheets;
    std::deque<CueFile> described;
    std::vector<PackMember> members;
    unsigned permissions = 0644;
};

/// Opens every file `input` stands for and adds its members to `inputs`; false with `result`
/// saying which file or name is refused (an archive, NAME.zorv in any case, among them, and a
/// name already taken but for case).
bool ResolveInputs(CFileSystem& fs, const CString& input, PackInputs& inputs,
                   ArchiveResult& result);

/// NAME.zorv for `input`: NAME is the input's name (the image's, for a pair) without its last
/// extension.
CString ArchivePathFor(const CString& input);
/// Whether Pack reads `input` as a cue sheet: its name ends in ".cue", in any case.
bool IsCueSheetPath(const CString& input);
