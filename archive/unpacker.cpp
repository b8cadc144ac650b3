#include "archive/unpacker.h"

#include "archive/member_stream.h"
#include "archive/operation_common.h"
#include "jobs/job_outputs.h"
#include "split/pair_names.h"

/// What an unpack holds from Begin to Commit or Abandon.
struct CUnpacker::Run
{
    explicit Run(CFileSystem& fs) : fs(fs), reader(fs), outputs(fs) {}

    CFileSystem& fs;
    CArchiveReader reader;
    COutputSet outputs;
    CString folder;
    unsigned permissions = 0644;
    /// One output open at a time: each is created when its member starts and closed at its end.
    std::vector<std::unique_ptr<CFile>> files;
    UINT open = ~0u;
    std::unique_ptr<CMemberStream> stream; ///< last: stopped before what its sink writes to

    CString WriteFailed(UINT m, const CString& why) const
    {
        return CouldntWrite(folder + reader.GetMembers()[m].name, why);
    }
    bool Create(UINT m, CString& why)
    {
        files.push_back(fs.NewFile());
        open = m;
        CString reason;
        if (outputs.Create(*files.back(), folder + reader.GetMembers()[m].name, permissions,
                           reason))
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
    bool MemberDone(UINT m, CString& why)
    {
        if (open != m && !Create(m, why)) // an empty member
            return false;
        if (files.back()->Flush() && files.back()->Close())
            return true;
        why = WriteFailed(m, files.back()->GetErrorText());
        return false;
    }
};

CUnpacker::CUnpacker(CFileSystem& fs) : m_fs(fs) {}

CUnpacker::~CUnpacker()
{
    Abandon();
}

ArchiveResult CUnpacker::Begin(const CString& archive, const UnpackOptions& options)
{
    Abandon();
    m_outputPaths.clear();
    auto run = std::make_unique<Run>(m_fs);
    ArchiveResult result;
    if (!OpenArchive(run->reader, archive, result))
        return result;
    FileStatus status;
    if (m_fs.Stat(archive, status))
        run->permissions = status.permissions;
    CString name;
    SplitPath(archive, run->folder, name);

    std::vector<FileId> protect = options.protect;
    protect.push_back(run->reader.GetFileId());
    LimitReplacing(run->outputs, options.force, options.replaceOnly, protect);
    for (const MemberEntry& member : run->reader.GetMembers())
        m_outputPaths.push_back(run->folder + member.name);
    CString reason;
    for (const CString& path : m_outputPaths)
        if (!run->outputs.CheckFinal(path, reason))
            return Result(ArchiveOutcome::Exists, CouldntWrite(path, reason) + ".");
    Run& r = *run;
    run->stream = std::make_unique<CMemberStream>(
        run->reader,
        [&r](UINT m, const BYTE* bytes, std::size_t count, CString& why)
        { return r.Write(m, bytes, count, why); },
        [&r](UINT m, CString& why) { return r.MemberDone(m, why); }, options.workers);
    m_run = std::move(run);
    return {};
}

ArchiveResult CUnpacker::Stepped(ULONGLONG budget, bool extentEnd)
{
    if (!m_run)
        return Result(ArchiveOutcome::Abandoned, "Abandoned.");
    const ArchiveResult result = m_run->stream->Step(budget, extentEnd);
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
    if (!m_run->outputs.Commit(failedPath, reason))
    {
        Abandon();
        return Result(ArchiveOutcome::WriteFailed, CouldntWrite(failedPath, reason));
    }
    written = m_run->outputs.FinalPaths();
    m_run.reset();
    return {};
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
                     const ArchiveProgress& progress, std::vector<CString>& written)
{
    written.clear();
    CUnpacker unpacker(fs);
    ArchiveResult result = unpacker.Begin(archive, options);
    if (result.Succeeded())
        result = StepToEnd(unpacker, progress);
    if (result.Succeeded())
        result = unpacker.Commit(written);
    return result;
}
