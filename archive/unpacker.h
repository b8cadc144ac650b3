#pragma once

// `zorv unpack` (and `decompress` of a .zorv): every member of an archive beside it, each checked
// against its size and digests before any takes its final name; all or none.

#include "archive/archive_reader.h"

#include <memory>
#include <optional>
#include <vector>

struct UnpackOptions
{
    bool force = false;
    std::vector<FileId> protect;
    /// Set: existing members may be replaced only if they are these files (the ones the user was
    /// asked about), whatever `force` says.
    std::optional<std::vector<FileId>> replaceOnly;
    /// Threads decoding extents ahead; 0 decodes them on the caller's thread.
    int workers = 2;
};

/// Writes every member of `archive` beside it, each checked against its size and digests before
/// any takes its final name; all or none. `written` gets the final names.
ArchiveResult Unpack(CFileSystem& fileSystem, const CString& archive, const UnpackOptions& options,
                     const ArchiveProgress& progress, std::vector<CString>& written);
/// Unpacking in steps, for a caller that cannot wait for all of it (the window's timer); Unpack
/// runs one to its end.
///   CUnpacker unpack(fs);
///   ArchiveResult r = unpack.Begin("game.zorv", options); // reads the directory, checks names
///   while (r.Succeeded() && !unpack.IsDone())
///       r = unpack.Step(17 * 2352);                       // member bytes decoded and written
///   if (r.Succeeded())
///       r = unpack.Commit(written);                       // every member takes its name
///   // a failed step has abandoned it already; Abandon() (or destroying it) stops it anywhere:
///   // no member takes its name and no temporary file stays.
/// Extents are decoded ahead on two workers; every member is checked against its size and
/// digests before the commit.
class CUnpacker
{
public:
    /// `fileSystem` must outlive the unpacker.
    explicit CUnpacker(CFileSystem& fileSystem = CFileSystem::Disk());
    ~CUnpacker();
    CUnpacker(const CUnpacker&) = delete;
    CUnpacker& operator=(const CUnpacker&) = delete;

    ArchiveResult Begin(const CString& archive, const UnpackOptions& options);
    /// The members' final names, once Begin has read the directory (also when it failed
    /// because some of them exist).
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
    /// Gives every member its final name, or none; `written` gets the names.
    ArchiveResult Commit(std::vector<CString>& written);
    void Abandon();

private:
    struct Run;
    ArchiveResult Stepped(ULONGLONG budget, bool extentEnd);

    CFileSystem& m_fs;
    std::vector<CString> m_outputPaths;
    std::unique_ptr<Run> m_run;
};
