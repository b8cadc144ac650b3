#include "archive/archive_ops.h"

#include "archive/work_pool.h"
#include "platform/core/hash.h"
#include "split/hash_thread.h"
#include "split/image_checksum.h"
#include "split/image_removal.h"
#include "split/job_outputs.h"
#include "split/pair_names.h"
#include "split/pair_reader.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace
{
/// The largest cue sheet read: a sheet of 99 tracks is a few kilobytes.
constexpr ULONGLONG MAX_CUE_SIZE = 1u << 20;
constexpr int WORKERS = 2;
constexpr std::size_t MAX_PENDING = 4;
constexpr ULONGLONG HASH_THREAD_MIN_SIZE = 16u << 20;
/// --best: LZMA's dictionary is 1 MiB, so half-size extents lose nothing and keep its two
/// encoders and their buffers within the memory budget.
constexpr UINT BEST_ENGINE_SECTORS = 512;

ArchiveResult Result(ArchiveOutcome outcome, const CString& message)
{
    return {outcome, message};
}

bool EndsWithIgnoringCase(const CString& text, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    return static_cast<std::size_t>(text.GetLength()) >= n &&
           SameNameIgnoringCase(text.Mid(text.GetLength() - static_cast<int>(n)), suffix);
}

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

/// Opens `path` as one more input; its index among the files, or a failure.
bool OpenInput(CFileSystem& fs, const CString& path, PackInputs& inputs, ArchiveResult& result)
{
    auto file = fs.NewFile();
    FileStatus status;
    if (!file->Open(path, CFile::modeRead) || !file->GetStatus(status))
    {
        result = Result(ArchiveOutcome::ReadFailed,
                        CString("Couldn't open ") + Quoted(path) + ": " + file->GetErrorText());
        return false;
    }
    if (inputs.files.empty())
        inputs.permissions = status.permissions;
    inputs.files.push_back(std::move(file));
    inputs.paths.push_back(path);
    inputs.before.push_back(status);
    return true;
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
    const CString why = CheckMemberName(name);
    if (why.IsEmpty())
        return true;
    result = Result(ArchiveOutcome::BadName,
                    from + " names " + Quoted(name) + ", which " + why + "; it cannot be packed.");
    return false;
}

bool ResolveInputs(CFileSystem& fs, const CString& input, PackInputs& inputs, ArchiveResult& result)
{
    CString folder, name;
    SplitPath(input, folder, name);
    if (EndsWithIgnoringCase(name, ".cue"))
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
        inputs.pair = std::make_unique<CPairReader>(fs);
        if (inputs.pair->Open(input) != JobOutcome::Succeeded)
        {
            result = Result(ArchiveOutcome::ReadFailed, inputs.pair->GetErrorText());
            return false;
        }
        // Both files of the pair are inputs: protected, and removed by --delete.
        for (const CString& path : {input, DataPathForMode(input)})
            if (!OpenInput(fs, path, inputs, result))
                return false;
        CPairReader& pair = *inputs.pair;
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

/// Reads every member of an open archive in order, decoding extents on two workers: `sink`
/// sees each member's bytes in order, and each member's size and digests are checked against
/// the directory at its end, before `memberDone` is told.
ArchiveResult ReadMembers(CArchiveReader& reader, const ArchiveProgress& progress,
                          const std::function<bool(UINT, const BYTE*, std::size_t, CString&)>& sink,
                          const std::function<bool(UINT, CString&)>& memberDone)
{
    struct Task
    {
        UINT extent = 0;
        std::vector<BYTE> stored, out, scratch;
        bool ok = false;
        CString why;
    };
    const std::vector<MemberEntry>& members = reader.GetMembers();
    const std::vector<ExtentEntry>& extents = reader.GetExtents();
    ULONGLONG total = 0;
    for (const MemberEntry& member : members)
        total += member.size;
    ULONGLONG done = 0;

    std::deque<std::unique_ptr<Task>> tasks;
    std::vector<std::unique_ptr<Task>> spare; // their buffers are grown already
    std::unique_ptr<CImageHashes> hashes;
    std::unique_ptr<CHashThread> hashThread;
    UINT nextMember = 0; // the first member not yet finished
    ArchiveResult failure;
    CWorkPool pool(WORKERS, MAX_PENDING);

    const auto finishMember = [&](UINT m)
    {
        const MemberEntry& member = members[m];
        if (!hashes)
            hashes = std::make_unique<CImageHashes>();
        if (hashThread)
            hashThread->Drain();
        hashThread.reset();
        const ULONGLONG size = hashes->GetSize();
        const ImageDigests& hex = hashes->Finish();
        MemberDigests digests;
        if (!hashes->IsReady() || !DigestsFromHex(hex.crc32, hex.md5, hex.sha1, digests))
        {
            failure = Result(ArchiveOutcome::ReadFailed, hashes->GetErrorText());
            return false;
        }
        hashes.reset();
        if (size != member.size || !(digests == member.digests))
        {
            failure = Result(ArchiveOutcome::Mismatch,
                             CString("The archive ") + Quoted(reader.GetPath()) +
                                 " is damaged: member " + Quoted(member.name) +
                                 " does not match its size and checksums (its SHA-1 is " +
                                 LowerHex(digests.sha1.data(), 20) + ", the directory holds " +
                                 LowerHex(member.digests.sha1.data(), 20) + ").");
            return false;
        }
        CString why;
        if (memberDone && !memberDone(m, why))
        {
            failure = Result(ArchiveOutcome::WriteFailed, why);
            return false;
        }
        return true;
    };
    const auto takeOldest = [&]
    {
        pool.TakeOldest();
        std::unique_ptr<Task> task = std::move(tasks.front());
        tasks.pop_front();
        if (!task->ok)
        {
            failure = Result(ArchiveOutcome::Damaged, reader.DamageText(task->extent, task->why));
            return false;
        }
        const UINT m = extents[task->extent].member;
        for (; nextMember < m; ++nextMember)
            if (!finishMember(nextMember))
                return false;
        if (!hashes)
        {
            hashes = std::make_unique<CImageHashes>();
            // A large member is hashed beside the decoding; a small one is not worth a thread.
            if (members[m].size >= HASH_THREAD_MIN_SIZE)
                hashThread = std::make_unique<CHashThread>(*hashes);
        }
        if (hashThread)
            hashThread->Update(task->out.data(), task->out.size());
        else
            hashes->Update(task->out.data(), task->out.size());
        CString why;
        if (sink && !sink(m, task->out.data(), task->out.size(), why))
        {
            failure = Result(ArchiveOutcome::WriteFailed, why);
            return false;
        }
        done += task->out.size();
        spare.push_back(std::move(task));
        if (progress && !progress(done, total))
        {
            failure = Result(ArchiveOutcome::Abandoned, "Abandoned.");
            return false;
        }
        return true;
    };

    for (UINT k = 0; k < extents.size(); ++k)
    {
        while (pool.IsFull())
            if (!takeOldest())
                return failure;
        std::unique_ptr<Task> task;
        if (spare.empty())
            task = std::make_unique<Task>();
        else
        {
            task = std::move(spare.back());
            spare.pop_back();
        }
        task->extent = k;
        if (!reader.ReadStored(k, task->stored))
            return Result(reader.GetErrorOutcome(), reader.GetErrorText());
        Task* raw = task.get();
        tasks.push_back(std::move(task));
        const MemberEntry& member = members[extents[k].member];
        const ExtentEntry& extent = extents[k];
        pool.Submit(
            [raw, &member, &extent](int)
            {
                raw->ok = CArchiveReader::DecodeExtent(member, extent, raw->stored.data(), raw->out,
                                                       raw->scratch, raw->why);
            });
    }
    while (!tasks.empty())
        if (!takeOldest())
            return failure;
    for (; nextMember < members.size(); ++nextMember)
        if (!finishMember(nextMember))
            return failure;
    return {};
}

/// Opens `archive` for an operation, with the reader's outcome on failure.
bool OpenArchive(CArchiveReader& reader, const CString& archive, ArchiveResult& result)
{
    if (reader.Open(archive) == ArchiveOutcome::Succeeded)
        return true;
    result = Result(reader.GetErrorOutcome(), reader.GetErrorText());
    return false;
}

} // namespace

CString ArchivePathFor(const CString& input)
{
    CString folder, name;
    SplitPath(input, folder, name);
    if (EndsWithIgnoringCase(name, ".mode"))
        name = ImagePathForMode(name);
    const int dot = name.ReverseFind('.');
    return folder + (dot > 0 ? name.Left(dot) : name) + ".zorv";
}

ArchiveResult Pack(CFileSystem& fs, const CString& input, const PackOptions& options,
                   const ArchiveProgress& progress, PackReport& report)
{
    report = PackReport{};
    report.archivePath = ArchivePathFor(input);
    PackInputs inputs;
    ArchiveResult result;
    if (!ResolveInputs(fs, input, inputs, result))
        return result;
    report.inputs = inputs.paths;
    for (const PackMember& member : inputs.members)
        report.inputBytes += member.size;

    COutputSet outputs(fs);
    outputs.SetReplace(options.force);
    std::vector<FileId> protect = options.protect;
    for (const FileStatus& status : inputs.before)
        protect.push_back(status.id);
    outputs.Protect(protect);
    CString reason;
    auto file = fs.NewFile();
    if (!outputs.CheckFinal(report.archivePath, reason))
        return Result(ArchiveOutcome::Exists, CString("Couldn't write ") +
                                                  Quoted(report.archivePath) + ": " + reason + ".");
    if (!outputs.Create(*file, report.archivePath, inputs.permissions, reason))
        return Result(ArchiveOutcome::WriteFailed,
                      CString("Couldn't create ") + Quoted(report.archivePath) + ": " + reason);

    const auto fail = [&](const ArchiveResult& failed)
    {
        file->Close();
        outputs.RemoveTemporaries();
        return failed;
    };
    // Inputs that may go afterwards are hashed now: removal reads them again and compares.
    if (options.del)
        for (std::size_t k = 0; k < inputs.files.size(); ++k)
        {
            FileStatus status;
            if (fs.Stat(inputs.paths[k], status) && status.link)
                return fail(Result(ArchiveOutcome::BadInput,
                                   Quoted(inputs.paths[k]) +
                                       " is a symbolic link, and removing it would leave the "
                                       "file it leads to; name the file itself to have it "
                                       "removed"));
            CImageHashes hashes(HashSet::Sha1Only);
            CString why;
            if (!hashes.IsReady() || !HashOpenFile(*inputs.files[k], hashes, why))
                return fail(Result(ArchiveOutcome::ReadFailed, CString("Couldn't read ") +
                                                                   Quoted(inputs.paths[k]) + ": " +
                                                                   why + hashes.GetErrorText()));
            inputs.files[k]->SeekToBegin();
            inputs.sha1.push_back(hashes.Finish().sha1);
        }

    PackTuning tuning = options.tuning;
    if (!options.tuned)
        tuning.levels = options.best ? BEST_LEVELS : DEFAULT_LEVELS;
    if (!options.tuned && options.best)
        tuning.engineSectors = BEST_ENGINE_SECTORS; // LZMA gains nothing from more
    result =
        WriteArchive(*file, report.archivePath, inputs.members, tuning, progress, report.members);
    if (!result.Succeeded())
        return fail(result);
    if (!file->Flush() || !file->GetLength64(report.archiveBytes))
        return fail(Result(ArchiveOutcome::WriteFailed, CString("Couldn't write the archive ") +
                                                            Quoted(report.archivePath) + ": " +
                                                            file->GetErrorText()));
    if (options.verify)
    {
        // The new archive, through the pack's own handle, must give every member as read.
        CArchiveReader reader(fs);
        if (reader.OpenOn(*file, report.archivePath) != ArchiveOutcome::Succeeded)
            return fail(Result(ArchiveOutcome::VerifyFailed, reader.GetErrorText()));
        const ArchiveResult check = ReadMembers(reader, {}, {}, {});
        if (!check.Succeeded())
            return fail(Result(check.outcome == ArchiveOutcome::Abandoned
                                   ? check.outcome
                                   : ArchiveOutcome::VerifyFailed,
                               check.message));
    }
    if (!file->Close())
        return fail(Result(ArchiveOutcome::WriteFailed, CString("Couldn't write the archive ") +
                                                            Quoted(report.archivePath) + ": " +
                                                            file->GetErrorText()));
    CString failedPath;
    if (!outputs.Commit(failedPath, reason))
        return fail(Result(ArchiveOutcome::WriteFailed,
                           CString("Couldn't write ") + Quoted(failedPath) + ": " + reason));
    if (!options.del)
        return {};

    // Inputs go only once the committed archive reads back as what was packed.
    for (auto& input : inputs.files)
        input->Close();
    if (inputs.pair)
        inputs.pair->Close();
    CArchiveReader reader(fs);
    ArchiveResult check;
    if (OpenArchive(reader, report.archivePath, check))
    {
        check = ReadMembers(reader, {}, {}, {});
        if (check.Succeeded() && reader.GetMembers().size() != report.members.size())
            check =
                Result(ArchiveOutcome::VerifyFailed, "The archive changed after it was written.");
        for (std::size_t m = 0; check.Succeeded() && m < report.members.size(); ++m)
            if (!(reader.GetMembers()[m].digests == report.members[m].digests))
                check = Result(ArchiveOutcome::VerifyFailed,
                               "The archive changed after it was written.");
    }
    reader.Close();
    if (!check.Succeeded())
    {
        report.keptReason = check.message;
        return {};
    }
    for (std::size_t k = 0; k < inputs.paths.size(); ++k)
        if (bool interrupted = false;
            !RemoveReadFile(fs, inputs.paths[k], inputs.before[k], inputs.sha1[k],
                            report.archivePath, progress, reason, interrupted))
        {
            report.keptReason = Quoted(inputs.paths[k]) + ": " + reason;
            return {};
        }
    report.inputsRemoved = true;
    return {};
}

ArchiveResult Unpack(CFileSystem& fs, const CString& archive, const UnpackOptions& options,
                     const ArchiveProgress& progress, std::vector<CString>& written)
{
    written.clear();
    CArchiveReader reader(fs);
    ArchiveResult result;
    if (!OpenArchive(reader, archive, result))
        return result;
    FileStatus status;
    if (!fs.Stat(archive, status))
        status.permissions = 0644;
    CString folder, name;
    SplitPath(archive, folder, name);

    COutputSet outputs(fs);
    outputs.SetReplace(options.force);
    std::vector<FileId> protect = options.protect;
    protect.push_back(reader.GetFileId());
    outputs.Protect(protect);
    const std::vector<MemberEntry>& members = reader.GetMembers();
    std::vector<std::unique_ptr<CFile>> files;
    CString reason;
    for (const MemberEntry& member : members)
    {
        const CString path = folder + member.name;
        if (!outputs.CheckFinal(path, reason))
            return Result(ArchiveOutcome::Exists,
                          CString("Couldn't write ") + Quoted(path) + ": " + reason + ".");
    }
    const auto fail = [&](const ArchiveResult& failed)
    {
        for (auto& file : files)
            file->Close();
        outputs.RemoveTemporaries();
        return failed;
    };
    // One output open at a time: each is created when its member starts and closed at its end.
    UINT open = ~0u;
    const auto writeFailed = [&](UINT m, const CString& why)
    { return CString("Couldn't write ") + Quoted(folder + members[m].name) + ": " + why; };
    const auto create = [&](UINT m, CString& why)
    {
        files.push_back(fs.NewFile());
        open = m;
        if (outputs.Create(*files.back(), folder + members[m].name, status.permissions, reason))
            return true;
        why = writeFailed(m, reason);
        return false;
    };
    const auto sink = [&](UINT m, const BYTE* bytes, std::size_t count, CString& why)
    {
        if (open != m && !create(m, why))
            return false;
        if (files.back()->Write(bytes, static_cast<UINT>(count)))
            return true;
        why = writeFailed(m, files.back()->GetErrorText());
        return false;
    };
    const auto memberDone = [&](UINT m, CString& why)
    {
        if (open != m && !create(m, why)) // an empty member
            return false;
        if (files.back()->Flush() && files.back()->Close())
            return true;
        why = writeFailed(m, files.back()->GetErrorText());
        return false;
    };
    result = ReadMembers(reader, progress, sink, memberDone);
    if (!result.Succeeded())
        return fail(result);
    CString failedPath;
    if (!outputs.Commit(failedPath, reason))
        return fail(Result(ArchiveOutcome::WriteFailed,
                           CString("Couldn't write ") + Quoted(failedPath) + ": " + reason));
    written = outputs.FinalPaths();
    return {};
}

ArchiveResult Verify(CFileSystem& fs, const CString& archive, const ArchiveProgress& progress,
                     std::vector<MemberEntry>& members)
{
    members.clear();
    CArchiveReader reader(fs);
    ArchiveResult result;
    if (!OpenArchive(reader, archive, result))
        return result;
    members = reader.GetMembers();
    return ReadMembers(reader, progress, {}, {});
}

ArchiveResult Describe(CFileSystem& fs, const CString& archive, ArchiveDescription& description)
{
    description = ArchiveDescription{};
    CArchiveReader reader(fs);
    ArchiveResult result;
    if (!OpenArchive(reader, archive, result))
        return result;
    description.major = reader.GetHeader().major;
    description.minor = reader.GetHeader().minor;
    description.archiveBytes = reader.GetArchiveSize();
    for (const MemberEntry& member : reader.GetMembers())
    {
        MemberDescription d;
        d.entry = member;
        d.extents = member.extentCount;
        for (UINT k = member.firstExtent; k < member.firstExtent + member.extentCount; ++k)
        {
            const ExtentEntry& e = reader.GetExtents()[k];
            for (const ChunkEntry* chunk : {&e.a, &e.b})
            {
                const auto codec = static_cast<std::size_t>(chunk->codec);
                d.bytesByCodec[codec] += chunk->size;
                d.storedByCodec[codec] += chunk->stored;
                d.storedBytes += chunk->stored;
            }
        }
        description.members.push_back(d);
    }
    return {};
}

CString CatalogueLine(const MemberEntry& member)
{
    CString line;
    line.Format("%llu  %s  %s  %s  %s", static_cast<unsigned long long>(member.size),
                HexCrc32(member.digests.crc32).c_str(),
                LowerHex(member.digests.md5.data(), 16).c_str(),
                LowerHex(member.digests.sha1.data(), 20).c_str(), member.name.c_str());
    return line;
}
