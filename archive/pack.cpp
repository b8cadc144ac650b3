/*
 * Packs inputs into an archive written under a temporary name, and commits it only after the
 * checks asked for have passed. The inputs are resolved into open files and members, WriteArchive
 * writes them and fills report.members, and those digests then serve the pair checks and the
 * comparison before removal. Until the commit, an early return leaves cleaning up to
 * CTemporaryOwner. After it the pack counts as done, so trouble with removing inputs is told in
 * the report and the result is still success.
 */
#include "archive/pack.h"

#include "archive/archive_path.h"
#include "archive/member_stream.h"
#include "archive/operation_common.h"
#include "jobs/file_hash.h"
#include "jobs/file_removal.h"
#include "jobs/job_outputs.h"
#include "platform/core/hash.h"
#include "split/image_checksum.h"
#include "split/pair_names.h"

namespace
{
/// Owns the archive's temporary until its commit: however Pack ends before that (a failure, an
/// exception, a commit undone), the temporary is closed and removed.
class CTemporaryOwner
{
public:
    CTemporaryOwner(CFile& file, COutputSet& outputs) : m_file(file), m_outputs(outputs) {}
    ~CTemporaryOwner()
    {
        if (m_committed)
            return;
        // Closed first, since some platforms refuse to remove a file that is open.
        m_file.Close();
        m_outputs.RemoveTemporaries();
    }
    CTemporaryOwner(const CTemporaryOwner&) = delete;
    CTemporaryOwner& operator=(const CTemporaryOwner&) = delete;
    void Committed() { m_committed = true; }

private:
    CFile& m_file;
    COutputSet& m_outputs;
    bool m_committed = false;
};
} // namespace

ArchiveResult Pack(CFileSystem& fs, const CString& input, const PackOptions& options,
                   const ArchiveProgress& progress, PackReport& report)
{
    return Pack(fs, std::vector<CString>{input}, ArchivePathFor(input), options, progress, report);
}

ArchiveResult Pack(CFileSystem& fs, const std::vector<CString>& given, const CString& archivePath,
                   const PackOptions& options, const ArchiveProgress& progress, PackReport& report)
{
    // Clears what an earlier pack left in the caller's report, so that even a failed run describes
    // only itself.
    report = PackReport{};
    report.archivePath = archivePath;
    PackInputs inputs;
    ArchiveResult result;
    if (given.empty())
        return Result(ArchiveOutcome::BadInput, "Nothing to pack.");
    if (!IsArchivePath(archivePath))
        return Result(ArchiveOutcome::BadInput,
                      CString("The archive ") + Quoted(archivePath) + " must be named NAME.zorv.");
    // Each call adds to the same inputs, so members keep the order given; the first input that
    // fails ends the pack before an output exists.
    for (const CString& input : given)
        if (!ResolveInputs(fs, input, inputs, result))
            return result;
    report.inputs = inputs.paths;
    for (const PackMember& member : inputs.members)
        report.inputBytes += member.size;

    COutputSet outputs(fs);
    // The inputs are protected by file identity, not by path, so force cannot let the archive
    // replace a file it is made from, even one reached under another name.
    std::vector<FileId> protect = options.protect;
    for (const FileStatus& status : inputs.before)
        protect.push_back(status.id);
    LimitReplacing(outputs, options.force, options.replaceOnly, protect);
    CString reason;
    auto file = fs.NewFile();
    // Asked before anything is written, so a name that may not be replaced is reported before the
    // long work starts.
    if (!outputs.CheckFinal(report.archivePath, reason))
        return Result(ArchiveOutcome::Exists, CouldntWrite(report.archivePath, reason) + ".");
    // Stands before Create so that a creation that fails half-way is cleaned up too, and after
    // file and outputs so that it is destroyed while both still exist.
    CTemporaryOwner temporary(*file, outputs);
    if (!outputs.Create(*file, report.archivePath, inputs.permissions, reason))
        return Result(ArchiveOutcome::WriteFailed,
                      CString("Couldn't create ") + Quoted(report.archivePath) + ": " + reason);

    // Inputs that may go afterwards are hashed now, through the handles they are packed from:
    // removal reads them again and compares.
    if (options.del)
        for (std::size_t k = 0; k < inputs.files.size(); ++k)
        {
            FileStatus status;
            if (fs.Stat(inputs.paths[k], status) && status.link)
                return Result(ArchiveOutcome::BadInput,
                              Quoted(inputs.paths[k]) +
                                  " is a symbolic link, and removing it would leave the "
                                  "file it leads to; name the file itself to have it "
                                  "removed");
            CImageHashes hashes(HashSet::Sha1Only);
            CString why;
            if (!hashes.IsReady() || !HashOpenFile(*inputs.files[k], hashes, why))
                return Result(ArchiveOutcome::ReadFailed, CString("Couldn't read ") +
                                                              Quoted(inputs.paths[k]) + ": " + why +
                                                              hashes.GetErrorText());
            // Hashing has moved the handle through the file, and the packing that follows reads
            // from the same handle.
            inputs.files[k]->SeekToBegin();
            inputs.sha1.push_back(hashes.Finish().sha1);
        }

    PackTuning tuning = options.tuning;
    // Only the levels are replaced here; the rest of the caller's tuning stays as given even when
    // tuned is off.
    if (!options.tuned)
        tuning.levels = options.best ? BEST_LEVELS : DEFAULT_LEVELS;
    result =
        WriteArchive(*file, report.archivePath, inputs.members, tuning, progress, report.members);
    if (!result.Succeeded())
        return result;
    // The image's SHA-1 is known only once it has been packed, so this check follows the writing.
    // A mismatch returns before the commit, and the temporary goes with it.
    for (const PackInputs::PairCheck& check : inputs.pairChecks)
    {
        // A pair is packed only as its checksum file vouches for it, as a decompress requires.
        const CString sha1 = LowerHex(report.members[check.member].digests.sha1.data(), 20);
        if (!(sha1 == check.expectedSha1))
            return Result(ArchiveOutcome::BadInput,
                          CString("The image the pair ") + Quoted(check.input) +
                              " rebuilds has SHA-1 " + sha1 + ", but the checksum file " +
                              Quoted(check.checksumPath) + " says " + check.expectedSha1 +
                              "; the pair is damaged or does not belong to it, and was not "
                              "packed.");
    }
    // Flushed first, so that a write that fails late is reported here, and the length is taken
    // while the handle is still open.
    if (!file->Flush() || !file->GetLength64(report.archiveBytes))
        return Result(ArchiveOutcome::WriteFailed, CString("Couldn't write the archive ") +
                                                       Quoted(report.archivePath) + ": " +
                                                       file->GetErrorText());
    if (options.verify)
    {
        // The new archive, through the pack's own handle, must give every member as read.
        CArchiveReader reader(fs);
        if (reader.OpenOn(*file, report.archivePath) != ArchiveOutcome::Succeeded)
            return Result(ArchiveOutcome::VerifyFailed, reader.GetErrorText());
        // The empty progress means that the read-back reports no steps, and without a damage list
        // the first damage stops it.
        const ArchiveResult check = ReadMembers(reader, {}, {}, {});
        if (!check.Succeeded())
            return Result(check.outcome == ArchiveOutcome::Abandoned ? check.outcome
                                                                     : ArchiveOutcome::VerifyFailed,
                          check.message);
    }
    // Closing can still report a failed write, so its result is checked before the archive takes
    // its final name.
    if (!file->Close())
        return Result(ArchiveOutcome::WriteFailed, CString("Couldn't write the archive ") +
                                                       Quoted(report.archivePath) + ": " +
                                                       file->GetErrorText());
    CString failedPath;
    if (!outputs.Commit(failedPath, reason))
        return Result(ArchiveOutcome::WriteFailed, CouldntWrite(failedPath, reason));
    // From here on the destructor must leave the archive alone: the returns below are successes,
    // even those that keep the inputs.
    temporary.Committed();
    if (!options.del)
        return {};

    // Inputs go only once the committed archive reads back as what was packed.
    for (CFile* input : inputs.files)
        input->Close();
    for (const auto& pair : inputs.pairs)
        pair->Close();
    // This reader opens the archive by its final path, unlike the check above, so it reads what
    // now stands under that name.
    CArchiveReader reader(fs);
    ArchiveResult check;
    if (OpenArchive(reader, report.archivePath, check))
    {
        check = ReadMembers(reader, {}, {}, {});
        // The counts are compared first because the loop below indexes the reader's members by the
        // report's count.
        if (check.Succeeded() && reader.GetMembers().size() != report.members.size())
            check =
                Result(ArchiveOutcome::VerifyFailed, "The archive changed after it was written.");
        for (std::size_t m = 0; check.Succeeded() && m < report.members.size(); ++m)
            if (!(reader.GetMembers()[m].digests == report.members[m].digests))
                check = Result(ArchiveOutcome::VerifyFailed,
                               "The archive changed after it was written.");
    }
    reader.Close();
    // The archive is already committed, so a failed check keeps the inputs and gives its reason,
    // and the pack still succeeds.
    if (!check.Succeeded())
    {
        report.keptReason = check.message;
        return {};
    }
    // None goes unless all are still the files that were packed: a removal stopped half-way
    // would leave a pair without its other half.
    for (std::size_t k = 0; k < inputs.paths.size(); ++k)
    {
        FileStatus now;
        const FileStatus& before = inputs.before[k];
        // The identity catches another file put under the same name; size and change time catch
        // the same file written to since. A file replaced by one of equal size, for instance,
        // still differs in its id.
        if (!fs.Stat(inputs.paths[k], now) || now.kind != FileKind::Regular || now.link ||
            now.id != before.id || now.size != before.size || now.changed != before.changed)
        {
            report.keptReason = Quoted(inputs.paths[k]) + ": it changed after it was packed";
            return {};
        }
    }
    // paths, before and sha1 run in parallel, one entry a file in the same order. A removal that
    // fails ends the loop: if the second of three fails, the first is already gone, the third
    // stays, and inputsRemoved remains false.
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
