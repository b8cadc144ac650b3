#include "archive/pack_inputs.h"

#include "archive/archive_path.h"
#include "archive/clone_cd_sheet.h"
#include "archive/gdi_sheet.h"
#include "archive/operation_common.h"
#include "archive/toc_sheet.h"
#include "archive/wave_file.h"
#include "split/image_checksum.h"
#include "split/pair_names.h"

#include <cstring>

namespace
{
/// The largest sheet read: a sheet of 99 tracks is a few kilobytes.
constexpr ULONGLONG MAX_SHEET_SIZE = 1u << 20;

/// A sheet that names the files of a disc, and how it is read.
struct SheetKind
{
    const char* extension;
    const char* what; ///< for messages: "The cue sheet"
    bool (*parse)(const std::string& text, std::vector<CueFile>& files, CString& why);
};

bool ParseCloneCdFiles(const std::string& text, std::vector<CueFile>& files, CString& why)
{
    // The image and the subchannel file are named by the sheet's own name: the caller adds them.
    std::vector<CueTrack> tracks;
    if (!ParseCloneCdSheet(text, tracks, why))
        return false;
    files.assign(1, CueFile{"", "BINARY", tracks});
    return true;
}

const SheetKind SHEETS[] = {
    {".cue", "The cue sheet", ParseCueSheet},
    {".gdi", "The .gdi sheet", ParseGdiSheet},
    {".ccd", "The CloneCD sheet", ParseCloneCdFiles},
    {".toc", "The .toc sheet", ParseTocSheet},
};

/// Takes `file`, open for reading as `path`, as one more input, known by its status now.
bool AddInput(CFile& file, const CString& path, PackInputs& inputs, ArchiveResult& result)
{
    FileStatus status;
    if (!file.GetStatus(status))
    {
        result = Result(ArchiveOutcome::ReadFailed,
                        CString("Couldn't open ") + Quoted(path) + ": " + file.GetErrorText());
        return false;
    }
    if (inputs.files.empty())
        inputs.permissions = status.permissions;
    inputs.files.push_back(&file);
    inputs.paths.push_back(path);
    inputs.before.push_back(status);
    return true;
}

/// Opens `path` as one more input.
bool OpenInput(CFileSystem& fs, const CString& path, PackInputs& inputs, ArchiveResult& result)
{
    inputs.opened.push_back(fs.NewFile());
    CFile& file = *inputs.opened.back();
    if (!file.Open(path, CFile::modeRead))
    {
        result = Result(ArchiveOutcome::ReadFailed,
                        CString("Couldn't open ") + Quoted(path) + ": " + file.GetErrorText());
        return false;
    }
    return AddInput(file, path, inputs, result);
}

/// Reads a file's bytes in order, checking at its end that it did not grow.
std::function<bool(BYTE*, UINT, CString&)> FileReader(CFile& file, const CString& path,
                                                      ULONGLONG size)
{
    auto read = std::make_shared<ULONGLONG>(0);
    return [&file, path, size, read](BYTE* buffer, UINT count, CString& why)
    {
        const UINT got = file.Read(buffer, count);
        *read += got;
        BYTE extra = 0;
        if (got == count && (*read < size || file.Read(&extra, 1) == 0) && !file.HasFailed())
            return true;
        why = CString("Couldn't read ") + Quoted(path) + ": " +
              (file.HasFailed() ? file.GetErrorText()
                                : CString("it changed length while it was read"));
        return false;
    };
}

/// Opens `path` as the member `name`. `described`: what a sheet says of the file (which sectors
/// are audio; whether it is a WAVE file), or nullptr for an image given alone.
bool AddFileMember(CFileSystem& fs, const CString& path, const CString& name, MemberKind kind,
                   const CueFile* described, PackInputs& inputs, ArchiveResult& result)
{
    if (!OpenInput(fs, path, inputs, result))
        return false;
    CFile& file = *inputs.files.back();
    ULONGLONG size = 0;
    if (!file.GetLength64(size))
    {
        result = Result(ArchiveOutcome::ReadFailed,
                        CString("Couldn't read ") + Quoted(path) + ": " + file.GetErrorText());
        return false;
    }
    if (size > MAX_MEMBER_SIZE)
    {
        result = Result(ArchiveOutcome::BadInput, Quoted(path) + " is too large for an archive.");
        return false;
    }
    if (kind == MemberKind::Sectors && !described && size % SECTOR_SIZE != 0)
    {
        // Without a cue sheet an image is one of raw sectors when its length or its start say so.
        BYTE sync[SYNC_SIZE]{};
        const bool synced = file.Read(sync, SYNC_SIZE) == SYNC_SIZE &&
                            std::memcmp(sync, SYNC_PATTERN.data(), SYNC_SIZE) == 0;
        file.SeekToBegin();
        if (!synced)
            kind = MemberKind::Bytes;
    }
    PackMember member{name, kind, size, FileReader(file, path, size),
                      kind == MemberKind::Sectors ? described : nullptr};
    if (kind == MemberKind::Bytes && described && described->IsWave())
    {
        // Its samples go to FLAC; a file that is not 16-bit stereo PCM is packed as bytes.
        std::vector<BYTE> head(
            static_cast<std::size_t>(std::min<ULONGLONG>(size, MAX_WAVE_HEADER)));
        const bool read = file.Read(head.data(), static_cast<UINT>(head.size())) == head.size();
        if (!file.Seek(0) || file.HasFailed())
        {
            result = Result(ArchiveOutcome::ReadFailed,
                            CString("Couldn't read ") + Quoted(path) + ": " + file.GetErrorText());
            return false;
        }
        if (read)
            FindWaveSamples(head.data(), head.size(), size, member.audioFrom, member.audioSize);
    }
    inputs.members.push_back(std::move(member));
    return true;
}

bool CheckName(const CString& name, const CString& from, PackInputs& inputs, ArchiveResult& result)
{
    CString why = CheckNewMemberName(name);
    if (why.IsEmpty())
    {
        for (const PackMember& member : inputs.members)
            if (SameNameIgnoringCase(member.name, name))
            {
                result = Result(ArchiveOutcome::BadName,
                                from + " names " + Quoted(name) +
                                    " twice (or beside a name equal but for case).");
                return false;
            }
        return true;
    }
    result = Result(ArchiveOutcome::BadName,
                    from + " names " + Quoted(name) + ", which " + why + "; it cannot be packed.");
    return false;
}

bool Exists(CFileSystem& fs, const CString& path)
{
    FileStatus status;
    return fs.Stat(path, status) && status.kind != FileKind::Missing;
}

/// `stem` + `extension` where it exists, in lower case or else in upper case; empty when neither.
CString Sibling(CFileSystem& fs, const CString& stem, const std::string& extension)
{
    std::string upper = extension;
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const std::string& ext : {extension, upper})
        if (Exists(fs, stem + ext.c_str()))
            return stem + ext.c_str();
    return {};
}

/// The path without its last extension.
CString Stem(const CString& path)
{
    CString folder, name;
    SplitPath(path, folder, name);
    const int dot = name.ReverseFind('.');
    return folder + (dot > 0 ? name.Left(dot) : name);
}

/// NAME.ccd for a CloneCD set given by its sheet, its image or its subchannel file; empty when
/// `input` is none of these.
CString CloneCdSheetFor(CFileSystem& fs, const CString& input)
{
    if (EndsWithIgnoringCase(input, ".ccd"))
        return input;
    if (EndsWithIgnoringCase(input, ".img") || EndsWithIgnoringCase(input, ".sub"))
        return Sibling(fs, Stem(input), ".ccd");
    return {};
}

/// Reads the sheet at `path` as one more member and parses it into `files`.
bool AddSheet(CFileSystem& fs, const CString& path, const SheetKind& kind,
              std::vector<CueFile>& files, PackInputs& inputs, ArchiveResult& result)
{
    CString folder, name;
    SplitPath(path, folder, name);
    const CString from = CString(kind.what) + " " + Quoted(path);
    if (!CheckName(name, CString(kind.what) + "'s own name", inputs, result) ||
        !OpenInput(fs, path, inputs, result))
        return false;
    CFile& file = *inputs.files.back();
    ULONGLONG size = 0;
    if (!file.GetLength64(size) || size > MAX_SHEET_SIZE)
    {
        result = Result(ArchiveOutcome::BadInput, from + " is too large or unreadable.");
        return false;
    }
    std::string& text = inputs.sheets.emplace_back(static_cast<std::size_t>(size), '\0');
    if (file.Read(text.data(), static_cast<UINT>(size)) != size)
    {
        result = Result(ArchiveOutcome::ReadFailed,
                        CString("Couldn't read ") + Quoted(path) + ": " + file.GetErrorText());
        return false;
    }
    CString why;
    if (!kind.parse(text, files, why))
    {
        result = Result(ArchiveOutcome::BadInput, from + " cannot be read: " + why + ".");
        return false;
    }
    auto at = std::make_shared<std::size_t>(0);
    inputs.members.push_back({name, MemberKind::Bytes, size,
                              [&text, at](BYTE* buffer, UINT count, CString&)
                              {
                                  std::memcpy(buffer, text.data() + *at, count);
                                  *at += count;
                                  return true;
                              },
                              nullptr});
    return true;
}

/// Adds the files a sheet names, each a member under its name from the sheet's folder: sectors
/// where all its tracks are 2352-byte sectors, bytes otherwise.
bool AddDescribedFiles(CFileSystem& fs, const CString& folder, const CString& from,
                       const std::vector<CueFile>& files, PackInputs& inputs, ArchiveResult& result)
{
    for (const CueFile& described : files)
    {
        const CueFile& kept = inputs.described.emplace_back(described);
        if (!CheckName(kept.name, from, inputs, result))
            return false;
        const CString path = folder + kept.name;
        if (!Exists(fs, path))
        {
            result = Result(ArchiveOutcome::BadInput,
                            from + " names " + Quoted(kept.name) + ", which is missing.");
            return false;
        }
        if (!AddFileMember(fs, path, kept.name,
                           kept.HoldsRawSectors() ? MemberKind::Sectors : MemberKind::Bytes, &kept,
                           inputs, result))
            return false;
    }
    return true;
}

bool AddCloneCd(CFileSystem& fs, const CString& sheetPath, PackInputs& inputs,
                ArchiveResult& result)
{
    const SheetKind& kind = SHEETS[2];
    std::vector<CueFile> files;
    if (!AddSheet(fs, sheetPath, kind, files, inputs, result))
        return false;
    const CString from = CString(kind.what) + " " + Quoted(sheetPath);
    const CString stem = Stem(sheetPath);
    const CString image = Sibling(fs, stem, ".img");
    if (image.IsEmpty())
    {
        result =
            Result(ArchiveOutcome::BadInput,
                   from + " has no image beside it: " + Quoted(stem + ".img") + " is missing.");
        return false;
    }
    CString folder, name;
    SplitPath(image, folder, files[0].name);
    // The image holds raw sectors whatever its tracks: a sheet without tracks makes it data.
    if (files[0].tracks.empty())
        files[0].tracks.push_back({0, false, true});
    const CString sub = Sibling(fs, stem, ".sub");
    if (!sub.IsEmpty())
    {
        SplitPath(sub, folder, name);
        files.push_back({name, "SUBCHANNEL", {}}); // 96 bytes a sector: bytes
    }
    return AddDescribedFiles(fs, folder, from, files, inputs, result);
}

bool AddPair(CFileSystem& fs, const CString& input, PackInputs& inputs, ArchiveResult& result)
{
    CString imageFolder, imageName;
    SplitPath(ImagePathForMode(input), imageFolder, imageName);
    if (!CheckName(imageName, CString("The pair ") + Quoted(input), inputs, result))
        return false;
    const CString imagePath = ImagePathForMode(input);
    CString sha1, why;
    switch (ReadChecksumFile(fs, imagePath, sha1, why))
    {
    case ChecksumFileState::Read:
        inputs.pairChecks.push_back(
            {inputs.members.size(), input, sha1, ChecksumPathForImage(imagePath)});
        break;
    case ChecksumFileState::Absent:
        break;
    case ChecksumFileState::Unreadable:
    case ChecksumFileState::Malformed:
        result = Result(ArchiveOutcome::BadInput,
                        why + " A pair is packed only where its checksum file can be checked.");
        return false;
    }
    CPairReader& pair = *inputs.pairs.emplace_back(std::make_unique<CPairReader>(fs));
    if (pair.Open(input) != JobOutcome::Succeeded)
    {
        result = Result(ArchiveOutcome::ReadFailed, pair.GetErrorText());
        return false;
    }
    // Both files of the pair are inputs, protected and removed by --delete, known through the
    // reader's own handles: a file put at either name after it opened them was never read.
    if (!AddInput(pair.GetModeFile(), input, inputs, result) ||
        !AddInput(pair.GetDataFile(), DataPathForMode(input), inputs, result))
        return false;
    auto at = std::make_shared<ULONGLONG>(0);
    inputs.members.push_back({imageName, MemberKind::Sectors, pair.GetImageSize(),
                              [&pair, at](BYTE* buffer, UINT count, CString& why)
                              {
                                  UINT got = 0;
                                  if (!pair.Read(*at, buffer, count, got) || got != count)
                                  {
                                      why = pair.GetErrorText();
                                      return false;
                                  }
                                  *at += got;
                                  return true;
                              },
                              nullptr});
    return true;
}

} // namespace

bool ResolveInputs(CFileSystem& fs, const CString& input, PackInputs& inputs, ArchiveResult& result)
{
    CString folder, name;
    SplitPath(input, folder, name);
    if (IsArchivePath(input))
    {
        // Its archive would be itself (or, where case counts, one named but for case like it).
        result =
            Result(ArchiveOutcome::BadInput,
                   Quoted(input) + " is an archive already; unpack it to pack its files again.");
        return false;
    }
    const CString cloneCd = CloneCdSheetFor(fs, input);
    if (!cloneCd.IsEmpty())
        return AddCloneCd(fs, cloneCd, inputs, result);
    for (const SheetKind& kind : SHEETS)
        if (EndsWithIgnoringCase(name, kind.extension))
        {
            std::vector<CueFile> files;
            return AddSheet(fs, input, kind, files, inputs, result) &&
                   AddDescribedFiles(fs, folder, CString(kind.what) + " " + Quoted(input), files,
                                     inputs, result);
        }
    if (EndsWithIgnoringCase(name, ".mode"))
        return AddPair(fs, input, inputs, result);
    return CheckName(name, "The image's own name", inputs, result) &&
           AddFileMember(fs, input, name, MemberKind::Sectors, nullptr, inputs, result);
}

CString ArchivePathFor(const CString& input)
{
    CString folder, name;
    SplitPath(input, folder, name);
    if (EndsWithIgnoringCase(name, ".mode"))
        name = ImagePathForMode(name);
    const int dot = name.ReverseFind('.');
    return folder + (dot > 0 ? name.Left(dot) : name) + ".zorv";
}

bool IsCueSheetPath(const CString& input)
{
    return EndsWithIgnoringCase(input, ".cue");
}
