#include "archive/pack_inputs.h"

#include "archive/archive_path.h"
#include "archive/operation_common.h"
#include "split/image_checksum.h"
#include "split/pair_names.h"

#include <cstring>

namespace
{
/// The largest cue sheet read: a sheet of 99 tracks is a few kilobytes.
constexpr ULONGLONG MAX_CUE_SIZE = 1u << 20;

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

bool AddFileMember(CFileSystem& fs, const CString& path, const CString& name, MemberKind kind,
                   const CueFile* cue, PackInputs& inputs, ArchiveResult& result)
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
    if (kind == MemberKind::Sectors && !cue && size % SECTOR_SIZE != 0)
    {
        // Without a cue sheet an image is one of raw sectors when its length or its start say so.
        BYTE sync[SYNC_SIZE]{};
        const bool synced = file.Read(sync, SYNC_SIZE) == SYNC_SIZE &&
                            std::memcmp(sync, SYNC_PATTERN.data(), SYNC_SIZE) == 0;
        file.SeekToBegin();
        if (!synced)
            kind = MemberKind::Bytes;
    }
    inputs.members.push_back({name, kind, size, FileReader(file, path, size), cue});
    return true;
}

bool CheckName(const CString& name, const CString& from, ArchiveResult& result)
{
    const CString why = CheckNewMemberName(name);
    if (why.IsEmpty())
        return true;
    result = Result(ArchiveOutcome::BadName,
                    from + " names " + Quoted(name) + ", which " + why + "; it cannot be packed.");
    return false;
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
    if (IsCueSheetPath(name))
    {
        if (!CheckName(name, "The cue sheet's own name", result) ||
            !OpenInput(fs, input, inputs, result))
            return false;
        CFile& file = *inputs.files.back();
        ULONGLONG size = 0;
        if (!file.GetLength64(size) || size > MAX_CUE_SIZE)
        {
            result = Result(ArchiveOutcome::BadInput, CString("The cue sheet ") + Quoted(input) +
                                                          " is too large or unreadable.");
            return false;
        }
        inputs.cueText.resize(static_cast<std::size_t>(size));
        if (file.Read(inputs.cueText.data(), static_cast<UINT>(size)) != size)
        {
            result = Result(ArchiveOutcome::ReadFailed,
                            CString("Couldn't read ") + Quoted(input) + ": " + file.GetErrorText());
            return false;
        }
        CString why;
        if (!ParseCueSheet(inputs.cueText, inputs.cue, why))
        {
            result = Result(ArchiveOutcome::BadInput, CString("The cue sheet ") + Quoted(input) +
                                                          " cannot be read: " + why + ".");
            return false;
        }
        const std::string& text = inputs.cueText;
        auto at = std::make_shared<std::size_t>(0);
        inputs.members.push_back({name, MemberKind::Bytes, size,
                                  [&text, at](BYTE* buffer, UINT count, CString&)
                                  {
                                      std::memcpy(buffer, text.data() + *at, count);
                                      *at += count;
                                      return true;
                                  },
                                  nullptr});
        const CString from = CString("The cue sheet ") + Quoted(input);
        for (const CueFile& cueFile : inputs.cue)
        {
            if (!CheckName(cueFile.name, from, result))
                return false;
            for (const PackMember& member : inputs.members)
                if (SameNameIgnoringCase(member.name, cueFile.name))
                {
                    result = Result(ArchiveOutcome::BadName,
                                    from + " names " + Quoted(cueFile.name) +
                                        " twice (or beside a name equal but for case).");
                    return false;
                }
            const CString path = folder + cueFile.name;
            FileStatus status;
            if (!fs.Stat(path, status) || status.kind == FileKind::Missing)
            {
                result = Result(ArchiveOutcome::BadInput,
                                from + " names " + Quoted(cueFile.name) + ", which is missing.");
                return false;
            }
            const bool sectors = cueFile.HoldsRawSectors();
            if (!AddFileMember(fs, path, cueFile.name,
                               sectors ? MemberKind::Sectors : MemberKind::Bytes,
                               sectors ? &cueFile : nullptr, inputs, result))
                return false;
        }
        return true;
    }
    if (EndsWithIgnoringCase(name, ".mode"))
    {
        CString imageFolder, imageName;
        SplitPath(ImagePathForMode(input), imageFolder, imageName);
        if (!CheckName(imageName, CString("The pair ") + Quoted(input), result))
            return false;
        const CString imagePath = ImagePathForMode(input);
        CString sha1, why;
        switch (ReadChecksumFile(fs, imagePath, sha1, why))
        {
        case ChecksumFileState::Read:
            inputs.expectedSha1 = sha1;
            inputs.checksumPath = ChecksumPathForImage(imagePath);
            break;
        case ChecksumFileState::Absent:
            break;
        case ChecksumFileState::Unreadable:
        case ChecksumFileState::Malformed:
            result = Result(ArchiveOutcome::BadInput,
                            why + " A pair is packed only where its checksum file can be checked.");
            return false;
        }
        inputs.pair = std::make_unique<CPairReader>(fs);
        if (inputs.pair->Open(input) != JobOutcome::Succeeded)
        {
            result = Result(ArchiveOutcome::ReadFailed, inputs.pair->GetErrorText());
            return false;
        }
        // Both files of the pair are inputs, protected and removed by --delete, known through the
        // reader's own handles: a file put at either name after it opened them was never read.
        CPairReader& pair = *inputs.pair;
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
    return CheckName(name, "The image's own name", result) &&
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
