#include "archive/unpacker.h"

#include "archive/operation_common.h"
#include "jobs/job_outputs.h"
#include "split/pair_names.h"

/// What an unpack holds from Begin to Commit or Abandon.
struct CUnpacker::Run
{
    explicit Run(CFileSystem& fs) : fs(fs), reader(fs), outputs(fs) {}

    CFileSystem& fs;
    CArchiveReader reader;
    COutputSet outputs;         ///< before the files: their temporaries go once they are closed
    std::vector<CString> names; ///< per member
    std::vector<CString> salvagedNames; ///< per member, when salvaging
    unsigned permissions = 0644;
    /// One output open at a time: each is created when its member starts and closed at its end.
    std::vector<std::unique_ptr<CFile>> files;
    UINT open = ~0u;
    std::unique_ptr<CMemberStream> stream; ///< last: stopped before what its sink writes to

    CString WriteFailed(UINT m, const CString& why) const { return CouldntWrite(names[m], why); }
    bool Create(UINT m, CString& why)
    {
        files.push_back(fs.NewFile());
        open = m;
        CString reason;
        if (outputs.Create(*files.back(), names[m], permissions, reason))
            return true;
        why = WriteFailed(m, reason);
        return false;
    }
    bool Write(UINT m, const BYTE* bytes, std::size_t count, CString& why)
    {
        if (open != m && !Create(m, why))
            return false;
        if (files.back()->Write(bytes, static_cast<UINT>(count)))
            return true;
        why = WriteFailed(m, files.back()->GetErrorText());
        return false;
    }
    bool MemberDone(UINT m, bool damaged, CString& why)
    {
        if (open != m && !Create(m, why)) // an empty member
            return false;
        if (!files.back()->Flush() || !files.back()->Close())
        {
            why = WriteFailed(m, files.back()->GetErrorText());
            return false;
        }
        // Salvaged: the commit gives it the other name fixed at the start.
        if (damaged && !outputs.Redirect(names[m], salvagedNames[m]))
        {
            why = CouldntWrite(salvagedNames[m], "its name was not set up");
            return false;
        }
        return true;
    }
};

CUnpacker::CUnpacker(CFileSystem& fs) : m_fs(fs) {}

CUnpacker::~CUnpacker()
{
    try
    {
        Abandon();
    }
    catch (...)
    {
        // The output set removes what is left as it goes.
    }
}

CString UnpackFolder(const CString& archive, const CString& folder)
{
    CString parent, name;
    if (folder.IsEmpty())
    {
        SplitPath(archive, parent, name);
        return parent;
    }
    // "out" becomes "out/"; "out/" (and on Windows "D:\\" or "D:") stays as given.
    SplitPath(folder, parent, name);
    return name.IsEmpty() ? folder : folder + "/";
}

namespace
{
/// "a", "b" and "c".
CString QuotedList(const std::vector<CString>& paths)
{
    CString list;
    for (std::size_t i = 0; i < paths.size(); ++i)
        list += CString(i == 0 ? "" : i + 1 == paths.size() ? " and " : ", ") + Quoted(paths[i]);
    return list;
}

/// A salvaged name that is another member's name would make two outputs of one file.
bool SalvagedNamesClash(const std::vector<MemberEntry>& members, CString& clash)
{
    for (const MemberEntry& member : members)
        for (const MemberEntry& other : members)
            if (SameNameIgnoringCase(member.name + SALVAGED_SUFFIX, other.name))
            {
                clash = other.name;
                return true;
            }
    return false;
}
} // namespace

ArchiveResult CUnpacker::Begin(const CString& archive, const UnpackOptions& options)
{
    Abandon();
    m_outputPaths.clear();
    m_damage.clear();
    m_repairs.clear();
    auto run = std::make_unique<Run>(m_fs);
    ArchiveResult result;
    if (!OpenArchive(run->reader, archive, result))
        return result;
    m_repairs = run->reader.GetRepairs();
    FileStatus status;
    if (m_fs.Stat(archive, status))
        run->permissions = status.permissions;
    const CString folder = UnpackFolder(archive, options.folder);
    if (!options.folder.IsEmpty())
    {
        // Into a folder that is there: a mistyped name must not become a new folder.
        // Its trailing separators go: "out/" names the folder "out".
        CString path = options.folder, parent, last;
        for (SplitPath(path, parent, last);
             last.IsEmpty() && path.GetLength() > 1 && path.str().back() != ':';
             SplitPath(path, parent, last))
            path = path.Left(path.GetLength() - 1);
        FileStatus target;
        if (!m_fs.Stat(path, target) || target.kind != FileKind::Directory)
            return Result(ArchiveOutcome::WriteFailed,
                          CString("Couldn't unpack ") + Quoted(archive) + " into " +
                              Quoted(options.folder) + ": " +
                              (target.kind == FileKind::Missing ? "there is no such folder."
                                                                : "it is not a folder."));
    }

    std::vector<FileId> protect = options.protect;
    protect.push_back(run->reader.GetFileId());
    LimitReplacing(run->outputs, options.force, options.replaceOnly, protect);
    const std::vector<MemberEntry>& members = run->reader.GetMembers();
    ULONGLONG total = 0;
    for (const MemberEntry& member : members)
    {
        run->names.push_back(folder + member.name);
        if (options.salvage)
            run->salvagedNames.push_back(folder + member.name + SALVAGED_SUFFIX);
        total += member.size;
    }
    m_outputPaths = run->names;
    m_outputPaths.insert(m_outputPaths.end(), run->salvagedNames.begin(), run->salvagedNames.end());
    CString clash;
    if (options.salvage && SalvagedNamesClash(members, clash))
        return Result(ArchiveOutcome::BadName,
                      CString("Couldn't salvage the archive ") + Quoted(archive) + ": its member " +
                          Quoted(clash) + " has the name a salvaged member would take.");
    // Every name is fixed before anything is written: the files there now are the only ones that
    // may be replaced, however late a member's turn comes.
    // Every existing output is named at once, so that one answer (--force) covers them all.
    CString reason;
    std::vector<CString> existing;
    for (const CString& path : m_outputPaths)
        if (!run->outputs.Reserve(path, reason))
        {
            if (reason != OUTPUT_EXISTS)
                return Result(ArchiveOutcome::Exists, CouldntWrite(path, reason) + ".");
            existing.push_back(path);
        }
    if (existing.size() == 1)
        return Result(ArchiveOutcome::Exists, CouldntWrite(existing[0], OUTPUT_EXISTS) + ".");
    if (!existing.empty())
        return Result(ArchiveOutcome::Exists,
                      "Couldn't write " + QuotedList(existing) + ": " + OUTPUTS_EXIST + ".");
    // An archive can claim far more than it holds (a TiB of zeros in a few MB): refused before
    // hours of writing, when the folder cannot take it.
    ULONGLONG free = 0;
    if (m_fs.GetAvailableSpace(folder + "x", free) && total > free)
    {
        CString text;
        text.Format("Couldn't unpack %s: its members take %llu bytes, and only %llu bytes are free "
                    "%s.",
                    Quoted(archive).c_str(), static_cast<unsigned long long>(total),
                    static_cast<unsigned long long>(free),
                    options.folder.IsEmpty() ? "beside it"
                                             : (CString("in ") + Quoted(options.folder)).c_str());
        return Result(ArchiveOutcome::WriteFailed, text);
    }
    Run& r = *run;
    run->stream = std::make_unique<CMemberStream>(
        run->reader,
        [&r](UINT m, const BYTE* bytes, std::size_t count, CString& why)
        { return r.Write(m, bytes, count, why); },
        [&r](UINT m, bool damaged, CString& why) { return r.MemberDone(m, damaged, why); },
        // Every rebuilt byte is checked by its extent's CRC-32 already; of the member's digests
        // one strong hash is enough to prove it whole.
        options.workers, options.salvage, HashSet::Sha1Only);
    m_run = std::move(run);
    return {};
}

ArchiveResult CUnpacker::Stepped(ULONGLONG budget, bool extentEnd)
{
    if (!m_run)
        return Result(ArchiveOutcome::Abandoned, "Abandoned.");
    ArchiveResult result;
    try
    {
        result = m_run->stream->Step(budget, extentEnd);
    }
    catch (...)
    {
        Abandon();
        throw;
    }
    if (!result.Succeeded())
        Abandon();
    return result;
}

ArchiveResult CUnpacker::Step(ULONGLONG budget)
{
    return Stepped(budget, false);
}

ArchiveResult CUnpacker::StepExtent()
{
    return Stepped(~0ull, true);
}

bool CUnpacker::IsDone() const
{
    return m_run && m_run->stream->IsDone();
}

ULONGLONG CUnpacker::GetDone() const
{
    return m_run ? m_run->stream->GetDone() : 0;
}

ULONGLONG CUnpacker::GetTotal() const
{
    return m_run ? m_run->stream->GetTotal() : 0;
}

ArchiveResult CUnpacker::Commit(std::vector<CString>& written)
{
    written.clear();
    if (!IsDone())
        return Result(ArchiveOutcome::Abandoned, "Abandoned.");
    CString failedPath, reason;
    bool committed = false;
    try
    {
        committed = m_run->outputs.Commit(failedPath, reason);
    }
    catch (...)
    {
        Abandon();
        throw;
    }
    if (!committed)
    {
        Abandon();
        return Result(ArchiveOutcome::WriteFailed, CouldntWrite(failedPath, reason));
    }
    written = m_run->outputs.FinalPaths();
    m_damage = m_run->stream->GetDamage();
    m_run.reset();
    return DamageResult(m_damage);
}

void CUnpacker::Abandon()
{
    if (!m_run)
        return;
    m_run->stream.reset(); // its workers stop before the files go
    for (auto& file : m_run->files)
        file->Close();
    m_run->outputs.RemoveTemporaries();
    m_run.reset();
}

ArchiveResult Unpack(CFileSystem& fs, const CString& archive, const UnpackOptions& options,
                     const ArchiveProgress& progress, std::vector<CString>& written,
                     std::vector<ArchiveDamage>* damage)
{
    written.clear();
    if (damage)
        damage->clear();
    CUnpacker unpacker(fs);
    ArchiveResult result = unpacker.Begin(archive, options);
    if (result.Succeeded())
        result = StepToEnd(unpacker, progress);
    if (result.Succeeded())
        result = unpacker.Commit(written);
    if (damage)
        *damage = unpacker.GetDamage();
    result.notes = unpacker.GetRepairs();
    return result;
}
