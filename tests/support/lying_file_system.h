#pragma once

// Files in memory that lie the way real file systems can: symbolic links (one that leads
// nowhere too), a new file that gets the identity of one removed (inode reuse), bytes changed
// without anything about the file saying so (a write through a shared mapping, a change time
// that did not move). A layer over CMemoryFileSystem, whose faults stay armed underneath.

#include "memory_file.h"

#include <map>
#include <set>
#include <string>
#include <utility>

class CLyingFileSystem final : public CFileSystem
{
public:
    explicit CLyingFileSystem(CMemoryFileSystem& files) : m_files(files) {}

    std::unique_ptr<CFile> NewFile() override;
    bool CreateTemporary(CFile& file, const CString& finalPath, unsigned permissions,
                         CString& tempPath) override;
    bool Rename(const char* from, const char* to, bool replace) override;
    bool Remove(const char* path) override;
    bool Stat(const char* path, FileStatus& status) override;
    bool GetAvailableSpace(const char* path, ULONGLONG& bytes) override
    {
        return Forwarded(m_files.GetAvailableSpace(path, bytes));
    }

    /// `name` becomes a symbolic link to `target`, which need not exist.
    void Symlink(const std::string& target, const std::string& name) { m_links[name] = target; }
    bool IsLink(const std::string& name) const { return m_links.count(name) != 0; }
    /// The file at `path` claims `id` from now on, as a file given a freed inode number does.
    void Impersonate(const std::string& path, const FileId& id);
    /// The file at `path` reads with its first byte flipped in every opening from now on,
    /// though its length, identity and change time stay as they were.
    void ChangeUnseen(const std::string& path);
    /// The file at `path` is on read-only media: it opens for reading only.
    void ReadOnlyMedia(const std::string& path) { m_readOnly.insert(path); }

private:
    friend class CLyingFile;
    using Key = std::pair<ULONGLONG, ULONGLONG>;
    static Key KeyOf(const FileId& id) { return {id.volume, id.index}; }
    /// `path`, or where the link of that name leads.
    std::string Resolve(const std::string& path) const;
    /// What the file `status` describes says about itself.
    void Lie(FileStatus& status) const;
    bool Forwarded(bool ok);

    CMemoryFileSystem& m_files;
    std::map<std::string, std::string> m_links;
    std::map<Key, FileId> m_claims;
    std::set<Key> m_changedUnseen;
    std::set<std::string> m_readOnly;
};
