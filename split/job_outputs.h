#pragma once

// A job's outputs: each is written under a temporary name beside its final one, and all take
// their final names together or none does. A final name is never replaced unless replacing was
// asked for, and then only the file that had it when the job set up, known by identity: a file
// that takes the name later is never replaced. Replaced files wait under temporary names until
// every output has its name, and come back if the commit fails half-way.

#include "platform/core/file.h"

#include <vector>

/// The reason CheckFinal gives for an output that exists while replacing was not asked for.
inline constexpr const char* OUTPUT_EXISTS = "it exists already";
/// The reason Commit gives for a file that took an output's name after the job checked it.
inline constexpr const char* OUTPUT_APPEARED =
    "another file appeared there while the job ran; it was not replaced";

class COutputSet
{
public:
    explicit COutputSet(CFileSystem& fileSystem) : m_fs(fileSystem) {}
    /// Removes the temporaries not committed, however the job ended (an exception too).
    ~COutputSet();
    COutputSet(const COutputSet&) = delete;
    COutputSet& operator=(const COutputSet&) = delete;

    void SetReplace(bool replace)
    {
        m_bReplace = replace;
        m_bReplaceLimited = false;
    }
    /// Replacing is allowed for these files alone (the ones the user was asked about); any other
    /// file at an output's name counts as existing, as without replacing.
    void SetReplaceOnly(std::vector<FileId> ids)
    {
        m_bReplace = true;
        m_bReplaceLimited = true;
        m_replaceable = std::move(ids);
    }
    /// Files that no output may be (the job's inputs, and whatever the caller adds).
    void Protect(std::vector<FileId> ids);
    void AddProtected(const FileId& id) { m_protected.push_back(id); }
    /// Forgets the outputs of the last job and the protected files it added.
    void Reset();

    /// Why `finalPath` cannot take an output (a folder, read-only, a protected file, or present
    /// while replacing was not asked for); false with `reason` set, true when it can.
    bool CheckFinal(const CString& finalPath, CString& reason);
    /// CheckFinal, and notes which file has the final name now: the only one the commit may
    /// replace, however much later its output is created. A job that creates its outputs one
    /// at a time reserves them all when it sets up.
    bool Reserve(const CString& finalPath, CString& reason);
    /// Creates the temporary for `finalPath` into `file`, with `permissions`. The file that has
    /// the final name when it was reserved (or, unreserved, now) is the only one the commit may
    /// replace; a reserved name that another file took since fails with OUTPUT_APPEARED.
    bool Create(CFile& file, const CString& finalPath, unsigned permissions, CString& reason);
    /// The output created for `finalPath` takes the name `otherPath`, reserved too, instead.
    bool Redirect(const CString& finalPath, const CString& otherPath);

    /// Gives every output its final name, or none; the caller has flushed and closed them.
    /// Reserved names no output was created for are left alone.
    /// On failure `failedPath` and `reason` say which name and why (and where a file is that
    /// could not get its name back).
    bool Commit(CString& failedPath, CString& reason);
    /// Removes the temporaries that were not committed; an undone commit has removed the rest.
    /// After a commit, the files it replaced that are still there go too.
    void RemoveTemporaries();

    /// The final names of the outputs created.
    std::vector<CString> FinalPaths() const;

private:
    struct Output
    {
        CString finalPath;
        CString tempPath; ///< until the new file has the final name
        FileId id;        ///< the new file
        bool replaces = false;
        FileId replaced; ///< the file that had the final name at set-up, if `replaces`
        bool placed = false;
        CString asidePath;    ///< where the file that had the final name waits
        bool created = false; ///< false: only reserved
    };
    Output* FindReserved(const CString& finalPath);
    bool IsProtected(const FileId& id) const;
    bool CheckStatus(const FileStatus& status, CString& reason) const;
    bool StatFinal(const CString& finalPath, FileStatus& status, CString& reason);
    bool CheckAtCommit(const Output& output, CString& reason);
    bool Place(Output& output, CString& reason);
    bool PlaceAll(CString& failedPath, CString& reason);
    void RemoveAsides();
    void Undo(CString& reason);

    CFileSystem& m_fs;
    bool m_bReplace = false;
    bool m_bReplaceLimited = false;
    std::vector<FileId> m_replaceable;
    std::vector<FileId> m_callerProtected;
    std::vector<FileId> m_protected;
    std::vector<Output> m_outputs;
};
