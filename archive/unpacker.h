#pragma once

// `zorv unpack` (and `decompress` of a .zorv): every member of an archive beside it, each checked
// against its size and digests before any takes its final name; all or none. Salvaging instead
// writes what can be rebuilt of a damaged archive, each damaged member under a name of its own.

#include "archive/archive_reader.h"
#include "archive/member_stream.h"

#include <memory>
#include <optional>
#include <vector>

/// What a salvaged member is called: its name with this added.
inline constexpr const char* SALVAGED_SUFFIX = ".salvaged";
/// The reason when several outputs exist already (OUTPUT_EXISTS for one).
inline constexpr const char* OUTPUTS_EXIST = "they exist already";

struct UnpackOptions
{
    bool force = false;
    std::vector<FileId> protect;
    /// Set: existing members may be replaced only if they are these files (the ones the user was
    /// asked about), whatever `force` says.
    std::optional<std::vector<FileId>> replaceOnly;
    /// Threads decoding extents ahead; 0 decodes them on the caller's thread.
    int workers = 2;
    /// Damage does not stop the unpack: an intact member takes its name, a damaged one
    /// NAME.salvaged with the bytes of its damaged extents zeros, and the result is the damage.
    bool salvage = false;
    /// The folder the members are written into, which must exist; empty: the archive's own.
    CString folder{};
};

/// The folder an unpack of `archive` writes into, with its separator: `folder`, or the
/// archive's own when that is empty.
CString UnpackFolder(const CString& archive, const CString& folder);

/// Writes every member of `archive` beside it (or into `options.folder`), each checked against its
/// size and digests before any takes its final name; all or none (with `salvage`, all, some under
/// NAME.salvaged). `written` gets the final names; `damage` (when given) every damaged range
/// salvaged.
ArchiveResult Unpack(CFileSystem& fileSystem, const CString& archive, const UnpackOptions& options,
                     const ArchiveProgress& progress, std::vector<CString>& written,
                     std::vector<ArchiveDamage>* damage = nullptr);
/// Unpacking in steps, for a caller that cannot wait for all of it (the window's timer); Unpack
/// runs one to its end.
///   CUnpacker unpack(fs);
///   ArchiveResult r = unpack.Begin("game.zorv", options); // reads the directory, fixes the names
///   while (r.Succeeded() && !unpack.IsDone())
///       r = unpack.Step(17 * 2352);                       // member bytes decoded and written
///   if (r.Succeeded())
///       r = unpack.Commit(written);                       // every member takes its name
///   // a failed step has abandoned it already; Abandon() (or destroying it, or an exception
///   // out of a step) stops it anywhere: no member takes its name and no temporary file stays.
/// Begin fixes which files the members' names have: those alone may be replaced, and a file that
/// takes a name later fails the unpack. Extents are decoded ahead on two workers; every member is
/// checked against its size and digests before the commit.
class CUnpacker
{
public:
    /// `fileSystem` must outlive the unpacker.
    explicit CUnpacker(CFileSystem& fileSystem = CFileSystem::Disk());
    ~CUnpacker();
    CUnpacker(const CUnpacker&) = delete;
    CUnpacker& operator=(const CUnpacker&) = delete;

    ArchiveResult Begin(const CString& archive, const UnpackOptions& options);
    /// The members' final names (and, salvaging, their salvaged names), once Begin has read the
    /// directory (also when it failed because some of them exist).
    const std::vector<CString>& GetOutputPaths() const { return m_outputPaths; }
    /// Decodes, checks and writes up to `budget` more member bytes.
    ArchiveResult Step(ULONGLONG budget);
    /// Decodes, checks and writes the rest of the next extent.
    ArchiveResult StepExtent();
    /// Every member is written and checked: ready to commit.
    bool IsDone() const;
    /// Member bytes written so far, and of all members.
    ULONGLONG GetDone() const;
    ULONGLONG GetTotal() const;
    /// Gives every member its final name, or none; `written` gets the names. Salvaging, the
    /// result is the damage found (the members have their names all the same).
    ArchiveResult Commit(std::vector<CString>& written);
    void Abandon();
    /// The damaged ranges a salvaging unpack found, until the next Begin.
    const std::vector<ArchiveDamage>& GetDamage() const { return m_damage; }
    /// What Begin found damaged in the archive's catalogue and read from its copy.
    const std::vector<CString>& GetRepairs() const { return m_repairs; }

private:
    struct Run;
    ArchiveResult Stepped(ULONGLONG budget, bool extentEnd);

    CFileSystem& m_fs;
    std::vector<CString> m_outputPaths;
    std::vector<ArchiveDamage> m_damage;
    std::vector<CString> m_repairs;
    std::unique_ptr<Run> m_run;
};
