#pragma once

// A job's outputs: each is written under a temporary name beside its final one, and all take
// their final names together or none does. A final name is never replaced unless replacing was
// asked for, and then the replaced files come back if the commit fails half-way.

#include "platform/core/file.h"

#include <vector>

/// The reason CheckFinal gives for an output that exists while replacing was not asked for.
inline constexpr const char* OUTPUT_EXISTS = "it exists already";

class COutputSet
{
public:
    explicit COutputSet(CFileSystem& fileSystem) : m_fs(fileSystem) {}
    COutputSet(const COutputSet&) = delete;
    COutputSet& operator=(const COutputSet&) = delete;

    void SetReplace(bool replace) { m_bReplace = replace; }
    /// Files that no output may be (the job's inputs, and whatever the caller adds).
    void Protect(std::vector<FileId> ids);
    void AddProtected(const FileId& id) { m_protected.push_back(id); }
    /// Forgets the outputs of the last job and the protected files it added.
    void Reset();

    /// Why `finalPath` cannot take an output (a folder, read-only, a protected file, or present
    /// while replacing was not asked for); false with `reason` set, true when it can.
    bool CheckFinal(const CString& finalPath, CString& reason);
    /// Creates the temporary for `finalPath` into `file`, with `permissions`.
    bool Create(CFile& file, const CString& finalPath, unsigned permissions, CString& reason);

    /// Gives every output its final name, or none; the caller has flushed and closed them.
    /// On failure `failedPath` and `reason` say which name and why.
    bool Commit(CString& failedPath, CString& reason);
    /// Removes the temporaries that were not committed; an undone commit has removed the rest.
    void RemoveTemporaries();

    std::vector<CString> FinalPaths() const;

private:
    struct Output
    {
        CString finalPath;
        CString tempPath;
        FileId id;
        CString backupPath; ///< where a replaced file waits until the commit is complete
    };
    bool IsProtected(const FileId& id) const;
    void Undo(std::size_t committed);

    CFileSystem& m_fs;
    bool m_bReplace = false;
    std::vector<FileId> m_callerProtected;
    std::vector<FileId> m_protected;
    std::vector<Output> m_outputs;
};
