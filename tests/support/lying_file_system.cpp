/*
 * Opening and Stat follow a link by name, ask the CMemoryFileSystem underneath, and then alter the
 * answer. Claimed identities and unseen changes are keyed by a file's real identity, so they
 * follow it through renames, while links are kept by name. CLyingFile wraps an inner memory file
 * and copies its failures up, because callers see just the outer object.
 */
#include "lying_file_system.h"

/// A memory file seen through the lies: opened through links, its identity claimed, its bytes
/// changed unseen.
class CLyingFile final : public CFile
{
public:
    explicit CLyingFile(CLyingFileSystem& fs) : m_fs(fs), m_inner(fs.m_files.NewFile()) {}
    ~CLyingFile() override { Close(); }

    CFile& Inner() { return *m_inner; }

    BOOL Open(const char* fileName, UINT openFlags) override
    {
        Close();
        // The inner file gets the resolved name, so a fault armed by suffix underneath is matched
        // against the link's target, while Opened records the name the caller used.
        if (!m_inner->Open(m_fs.Resolve(fileName).c_str(), openFlags))
        {
            SetFailed(m_inner->GetErrorText());
            return FALSE;
        }
        Opened(fileName);
        return TRUE;
    }
    /// The inner file is open under `name`: take on what is true of it now.
    void Opened(const char* name)
    {
        FileStatus status;
        m_inner->GetStatus(status);
        // Looked up once per opening, with the real identity: a ChangeUnseen made while the file
        // is open shows from the next opening on.
        m_flipped = m_fs.m_changedUnseen.count(CLyingFileSystem::KeyOf(status.id)) != 0;
        m_position = 0;
        SetOpen(name);
    }
    UINT Read(void* buffer, UINT count) override
    {
        const UINT got = m_inner->Read(buffer, count);
        // The flip is made in the caller's buffer, so the stored bytes and change count stay as
        // they were, and a read after SeekToBegin flips again.
        if (m_flipped && m_position == 0 && got > 0)
            static_cast<BYTE*>(buffer)[0] ^= 0x01;
        m_position += got;
        return Mirror(got);
    }
    BOOL Write(const void* buffer, UINT count) override
    {
        m_position += count;
        return Mirror(m_inner->Write(buffer, count));
    }
    void SeekToBegin() override
    {
        m_position = 0;
        m_inner->SeekToBegin();
    }
    bool Seek(ULONGLONG position) override
    {
        m_position = position;
        return Mirror(m_inner->Seek(position));
    }
    bool GetLength64(ULONGLONG& length) override { return Mirror(m_inner->GetLength64(length)); }
    bool GetStatus(FileStatus& status) override
    {
        if (!Mirror(m_inner->GetStatus(status)))
            return false;
        m_fs.Lie(status);
        return true;
    }
    BOOL Flush() override { return Mirror(m_inner->Flush()); }
    BOOL Close() override
    {
        // Close also runs from the destructor and at the start of Open, so it has to cope with a
        // file that is not open.
        if (IsOpen())
            SetClosed();
        return Mirror(m_inner->Close());
    }

private:
    /// Takes on the inner file's failure; passes `result` on.
    template <typename T> T Mirror(T result)
    {
        // The first failure is kept; a later one does not replace its text.
        if (m_inner->HasFailed() && !HasFailed())
            SetFailed(m_inner->GetErrorText());
        return result;
    }

    CLyingFileSystem& m_fs;
    std::unique_ptr<CFile> m_inner;
    ULONGLONG m_position = 0;
    bool m_flipped = false;
};

std::unique_ptr<CFile> CLyingFileSystem::NewFile()
{
    return std::make_unique<CLyingFile>(*this);
}

bool CLyingFileSystem::CreateTemporary(CFile& file, const CString& finalPath, unsigned permissions,
                                       CString& tempPath)
{
    // The file must come from this class's NewFile: the cast is unchecked, and the layer below
    // needs the inner memory file.
    auto& lying = static_cast<CLyingFile&>(file);
    if (!Forwarded(m_files.CreateTemporary(lying.Inner(), finalPath, permissions, tempPath)))
        return false;
    lying.Opened(tempPath);
    return true;
}

bool CLyingFileSystem::Rename(const char* from, const char* to, bool replace)
{
    const bool taken = m_links.count(to) != 0 || m_files.Exists(to);
    // A link is renamed itself and its target is left alone: with a leading to x, renaming a to b
    // leaves b leading to x.
    if (auto link = m_links.find(from); link != m_links.end())
    {
        if (taken && !replace)
        {
            SetError("File exists");
            return false;
        }
        // Copied first, because erasing the entry invalidates `link`.
        const std::string target = link->second;
        m_links.erase(link);
        m_files.Remove(to);
        m_links[to] = target;
        return true;
    }
    // The layer below knows nothing of links, so a link already named `to` has to be refused here.
    if (m_links.count(to) != 0 && !replace)
    {
        SetError("File exists");
        return false;
    }
    if (!Forwarded(m_files.Rename(from, to, replace)))
        return false;
    // The renamed file takes the link's place; were the link kept, Resolve would go on leading
    // `to` to the old target.
    m_links.erase(to);
    return true;
}

bool CLyingFileSystem::Remove(const char* path)
{
    if (m_links.erase(path) != 0)
        return true;
    return Forwarded(m_files.Remove(path));
}

bool CLyingFileSystem::Stat(const char* path, FileStatus& status)
{
    if (!Forwarded(m_files.Stat(Resolve(path).c_str(), status)))
        return false;
    // Set from the name asked for, not the target: a link that leads nowhere is reported as a link
    // whose kind is Missing.
    status.link = m_links.count(path) != 0;
    Lie(status);
    return true;
}

void CLyingFileSystem::Impersonate(const std::string& path, const FileId& id)
{
    FileStatus status;
    // Asks the layer below rather than this object's Stat, so that the key is the real identity
    // and not an earlier claim.
    m_files.Stat(path.c_str(), status);
    m_claims[KeyOf(status.id)] = id;
}

void CLyingFileSystem::ChangeUnseen(const std::string& path)
{
    FileStatus status;
    m_files.Stat(path.c_str(), status);
    m_changedUnseen.insert(KeyOf(status.id));
}

std::string CLyingFileSystem::Resolve(const std::string& path) const
{
    // Follows one step: a link to another link resolves to that second link's name, which the
    // layer below does not know.
    const auto link = m_links.find(path);
    return link == m_links.end() ? path : link->second;
}

void CLyingFileSystem::Lie(FileStatus& status) const
{
    if (status.kind == FileKind::Missing)
        return;
    if (const auto claim = m_claims.find(KeyOf(status.id)); claim != m_claims.end())
        status.id = claim->second;
}

bool CLyingFileSystem::Forwarded(bool ok)
{
    if (!ok)
        SetError(m_files.GetErrorText());
    return ok;
}
