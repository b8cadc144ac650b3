/*
 * Names map to shared nodes that hold the bytes, and an open CMemoryFile keeps its node, not its
 * name. It therefore goes on working after the name is removed, renamed or given to another file,
 * and it sees changes made through a second name. The fault settings are public fields of
 * CMemoryFileSystem, consulted as files are opened, read and written. Calls on names first pass
 * through Called, where a hook can change the files before the call looks at them.
 */
#include "memory_file.h"

#include <algorithm>
#include <cstring>

namespace
{
bool EndsWith(const std::string& text, const std::string& suffix)
{
    // An empty suffix matches nothing, which is what leaves a fault switched off by default.
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

class CMemoryFile final : public CFile
{
public:
    explicit CMemoryFile(CMemoryFileSystem& fs) : m_fs(fs) {}
    ~CMemoryFile() override { Close(); }

    BOOL Open(const char* fileName, UINT openFlags) override
    {
        Close();
        const std::string name = fileName;
        if (m_fs.m_special.count(name))
            return Refuse(m_fs.m_special[name] ? "it is a device, not a regular file"
                                               : "it is a folder, not a file");
        auto it = m_fs.m_files.find(name);
        if (openFlags & modeCreate)
        {
            if (it == m_fs.m_files.end())
                it = m_fs.m_files.emplace(name, m_fs.NewNode(0644)).first;
            // Truncates the node in place: identity and permissions stay, and other names or
            // openings of it see it empty too.
            it->second->bytes.clear();
            ++it->second->changes;
        }
        else if (it == m_fs.m_files.end())
            return Refuse("No such file or directory");
        Attach(name, it->second);
        // Runs after Attach, so the hook can remove or replace the name while this file keeps the
        // node it opened.
        if (m_fs.m_opened)
            m_fs.m_opened(name);
        return TRUE;
    }
    void Attach(const std::string& name, std::shared_ptr<CMemoryFileSystem::Node> node)
    {
        m_node = std::move(node);
        m_pos = 0;
        m_moved = 0;
        // Matched once per opening, so a later rename or change of suffix does not matter to this
        // file; the byte limits are read afresh on each call.
        m_failWrites = EndsWith(name, m_fs.m_failWriteSuffix);
        m_failReads = EndsWith(name, m_fs.m_failReadSuffix);
        m_corrupts = EndsWith(name, m_fs.m_corruptWriteSuffix);
        SetOpen(name.c_str());
    }
    UINT Read(void* buffer, UINT count) override
    {
        const Bytes& bytes = m_node->bytes;
        // The position can lie past the end after a Seek or Truncate; the inner min keeps the
        // subtraction from wrapping. With 10 bytes and position 12 it gives 10 - 10 = 0.
        std::size_t n = std::min<std::size_t>(count, bytes.size() - std::min(m_pos, bytes.size()));
        if (m_failReads && m_moved + n > m_fs.m_failReadAfter)
        {
            // Delivers what still fits under the limit, then fails: with a limit of 100, 90 bytes
            // moved and 20 wanted, 10 are read. m_moved counts reads and writes together, and
            // seeking does not reset it.
            n = m_fs.m_failReadAfter > m_moved ? m_fs.m_failReadAfter - m_moved : 0;
            SetFailed("Input/output error");
        }
        if (n != 0)
            std::memcpy(buffer, bytes.data() + m_pos, n);
        // The extra byte exists just in the caller's buffer; the node does not grow, so
        // GetLength64 still tells the old length.
        if (n < count && !HasFailed() && EndsWith(GetFilePath().c_str(), m_fs.m_growSuffix))
        {
            static_cast<std::uint8_t*>(buffer)[n] = 0x5A;
            ++n;
        }
        m_pos += n;
        m_moved += n;
        return static_cast<UINT>(n);
    }
    BOOL Write(const void* buffer, UINT count) override
    {
        // Unlike a failing read, a write that would cross the limit stores nothing at all and is
        // not counted in m_writeCalls.
        if (m_failWrites && m_moved + count > m_fs.m_failWriteAfter)
        {
            SetFailed("No space left on device");
            return FALSE;
        }
        ++m_fs.m_writeCalls[GetFilePath().c_str()];
        // Leaves before the corruption step below, which needs at least one byte stored at m_pos.
        if (count == 0)
            return TRUE;
        Bytes& bytes = m_node->bytes;
        // Writing past the end after a Seek fills the gap with zeros; writing inside the file
        // leaves its length alone.
        if (bytes.size() < m_pos + count)
            bytes.resize(m_pos + count);
        std::memcpy(bytes.data() + m_pos, buffer, count);
        ++m_node->changes;
        // Flips the first byte of each write, not just the first byte of the file.
        if (m_corrupts)
            bytes[m_pos] ^= 0x01;
        m_pos += count;
        m_moved += count;
        return TRUE;
    }
    void SeekToBegin() override { m_pos = 0; }
    bool Seek(ULONGLONG position) override
    {
        m_pos = static_cast<std::size_t>(position);
        return true;
    }
    bool GetLength64(ULONGLONG& length) override
    {
        // Just this call fails; GetStatus still tells the size.
        if (m_fs.m_failLength)
        {
            SetFailed("Input/output error");
            return false;
        }
        length = m_node->bytes.size();
        return true;
    }
    bool GetStatus(FileStatus& status) override
    {
        status = m_node->Status();
        return true;
    }
    BOOL Flush() override
    {
        if (m_fs.m_failFlush)
        {
            SetFailed("Input/output error");
            return FALSE;
        }
        return TRUE;
    }
    BOOL Close() override
    {
        if (IsOpen())
            SetClosed();
        // Lets go of the node; if its name is already gone and nobody else holds it, the bytes go
        // too.
        m_node.reset();
        return TRUE;
    }

private:
    using Bytes = CMemoryFileSystem::Bytes;
    BOOL Refuse(const char* reason)
    {
        SetFailed(reason);
        return FALSE;
    }

    CMemoryFileSystem& m_fs;
    std::shared_ptr<CMemoryFileSystem::Node> m_node;
    std::size_t m_pos = 0;
    std::size_t m_moved = 0;
    bool m_failWrites = false;
    bool m_failReads = false;
    bool m_corrupts = false;
};

std::shared_ptr<CMemoryFileSystem::Node> CMemoryFileSystem::NewNode(unsigned permissions)
{
    auto node = std::make_shared<Node>();
    node->permissions = permissions;
    // Indexes count up and are not handed out again when a file is removed, so a new file differs
    // in identity from those before it.
    node->index = m_nextIndex++;
    return node;
}

std::unique_ptr<CFile> CMemoryFileSystem::NewFile()
{
    return std::make_unique<CMemoryFile>(*this);
}

void CMemoryFileSystem::Called()
{
    if (++m_calls != m_hookAt || !m_hook)
        return;
    // Taken out and cleared before it runs, because the hook's own calls come back through here.
    const auto hook = std::move(m_hook);
    m_hook = nullptr;
    hook();
}

bool CMemoryFileSystem::CreateTemporary(CFile& file, const CString& finalPath, unsigned permissions,
                                        CString& tempPath)
{
    Called();
    // FINAL.part when free, so that tests can aim faults at it.
    std::string name = std::string(finalPath.c_str()) + ".part";
    // When img.part is taken, the next tries are img.1.part, img.2.part and so on; the counter is
    // shared by all final paths and does not start over.
    while (m_files.count(name) || m_special.count(name))
        name = std::string(finalPath.c_str()) + "." + std::to_string(++m_nextTemporary) + ".part";
    auto node = NewNode(permissions);
    m_files[name] = node;
    static_cast<CMemoryFile&>(file).Close();
    // Attached directly, not through Open, so m_opened does not run for a temporary.
    static_cast<CMemoryFile&>(file).Attach(name, node);
    tempPath = name.c_str();
    return true;
}

bool CMemoryFileSystem::Rename(const char* from, const char* to, bool replace)
{
    Called();
    // Counts every attempt, also those refused further down.
    if (++m_renames == m_failRenameAt)
    {
        SetError("Input/output error");
        return false;
    }
    auto it = m_files.find(from);
    if (it == m_files.end())
    {
        SetError("No such file or directory");
        return false;
    }
    // A folder or device in the way is refused even when `replace` is set.
    if (m_special.count(to) || (!replace && m_files.count(to)))
    {
        SetError("File exists");
        return false;
    }
    auto node = it->second;
    m_files.erase(it);
    // The node moves with its identity; a file replaced here lives on for whoever has it open.
    m_files[to] = node;
    return true;
}

ReplaceResult CMemoryFileSystem::ReplaceOnly(const char* from, const char* to,
                                             const FileId& expected, CString& asidePath)
{
    Called();
    asidePath.Empty();
    if (++m_replaces == m_failReplaceAt)
    {
        SetError("Input/output error");
        return ReplaceResult::Failed;
    }
    if (!m_exchange)
        return CFileSystem::ReplaceOnly(from, to, expected, asidePath);
    if (m_special.count(to))
        return ReplaceResult::Other;
    auto a = m_files.find(from);
    auto b = m_files.find(to);
    if (a == m_files.end() || b == m_files.end())
    {
        SetError("No such file or directory");
        return ReplaceResult::Failed;
    }
    // Swaps first and looks afterwards, so the identity checked is that of the file really
    // displaced, which now goes by the name `from`. If it is not the expected one, a second swap
    // puts both back.
    std::swap(a->second, b->second);
    if (a->second->Status().id == expected)
    {
        // The displaced file is not deleted: the caller finds it under this name.
        asidePath = from;
        return ReplaceResult::Replaced;
    }
    std::swap(a->second, b->second);
    return ReplaceResult::Other;
}

bool CMemoryFileSystem::Remove(const char* path)
{
    Called();
    // Removes one name; a second name or an open file keeps the node. Folders and devices are not
    // in this map, so removing one fails.
    if (m_files.erase(path) != 0)
        return true;
    SetError("No such file or directory");
    return false;
}

bool CMemoryFileSystem::SyncFolderOf(const char* /*path*/)
{
    Called();
    if (m_failSync)
        SetError("Input/output error");
    return !m_failSync;
}

bool CMemoryFileSystem::GetAvailableSpace(const char* /*path*/, ULONGLONG& bytes)
{
    bytes = m_freeSpace;
    if (m_freeSpace == 0)
        SetError("Function not implemented");
    return m_freeSpace != 0;
}

bool CMemoryFileSystem::Stat(const char* path, FileStatus& status)
{
    Called();
    // A path with nothing there is no error: the result is true, with this fresh status left as it
    // is.
    status = FileStatus{};
    if (auto special = m_special.find(path); special != m_special.end())
        status.kind = special->second ? FileKind::Other : FileKind::Directory;
    else if (auto it = m_files.find(path); it != m_files.end())
    {
        status = it->second->Status();
    }
    return true;
}

void CMemoryFileSystem::Put(const std::string& path, Bytes bytes, unsigned permissions)
{
    // A new node even when the path exists: the file gets a new identity, and whoever has the old
    // one open keeps the old bytes.
    auto node = NewNode(permissions);
    node->bytes = std::move(bytes);
    m_files[path] = node;
}

bool CMemoryFileSystem::Get(const std::string& path, Bytes& bytes) const
{
    auto it = m_files.find(path);
    bytes = it == m_files.end() ? Bytes() : it->second->bytes;
    return it != m_files.end();
}

std::vector<std::string> CMemoryFileSystem::Names() const
{
    std::vector<std::string> names;
    // Sorted by name, as the map is; folders and devices are not listed.
    for (const auto& [name, node] : m_files)
        names.push_back(name);
    return names;
}
