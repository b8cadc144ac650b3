#include "memory_file.h"

#include <algorithm>
#include <cstring>

namespace
{
bool EndsWith(const std::string& text, const std::string& suffix)
{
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
        auto it = m_fs.m_files.find(name);
        if (openFlags & modeCreate)
        {
            if (it != m_fs.m_files.end() && (openFlags & modeExclusive))
                return Refuse("File exists");
            m_bytes = std::make_shared<CMemoryFileSystem::Bytes>();
            m_fs.m_files[name] = m_bytes;
        }
        else
        {
            if (it == m_fs.m_files.end())
                return Refuse("No such file or directory");
            m_bytes = it->second;
        }
        m_pos = 0;
        m_moved = 0;
        m_failWrites = EndsWith(name, m_fs.m_failWriteSuffix);
        m_failReads = EndsWith(name, m_fs.m_failReadSuffix);
        SetOpen(fileName);
        return TRUE;
    }
    UINT Read(void* buffer, UINT count) override
    {
        std::size_t n =
            std::min<std::size_t>(count, m_bytes->size() - std::min(m_pos, m_bytes->size()));
        if (m_failReads && m_moved + n > m_fs.m_failReadAfter)
        {
            n = m_fs.m_failReadAfter > m_moved ? m_fs.m_failReadAfter - m_moved : 0;
            SetFailed("Input/output error");
        }
        if (n != 0)
            std::memcpy(buffer, m_bytes->data() + m_pos, n);
        m_pos += n;
        m_moved += n;
        return static_cast<UINT>(n);
    }
    BOOL Write(const void* buffer, UINT count) override
    {
        if (m_failWrites && m_moved + count > m_fs.m_failWriteAfter)
        {
            SetFailed("No space left on device");
            return FALSE;
        }
        if (count == 0)
            return TRUE;
        if (m_bytes->size() < m_pos + count)
            m_bytes->resize(m_pos + count);
        std::memcpy(m_bytes->data() + m_pos, buffer, count);
        m_pos += count;
        m_moved += count;
        return TRUE;
    }
    void SeekToBegin() override { m_pos = 0; }
    DWORD GetLength() const override { return static_cast<DWORD>(m_bytes->size()); }
    ULONGLONG GetLength64() const override { return m_bytes->size(); }
    DWORD GetPosition() const override { return static_cast<DWORD>(m_pos); }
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
        m_bytes.reset();
        return TRUE;
    }

private:
    BOOL Refuse(const char* reason)
    {
        SetFailed(reason);
        return FALSE;
    }

    CMemoryFileSystem& m_fs;
    std::shared_ptr<CMemoryFileSystem::Bytes> m_bytes;
    std::size_t m_pos = 0;
    std::size_t m_moved = 0;
    bool m_failWrites = false;
    bool m_failReads = false;
};

std::unique_ptr<CFile> CMemoryFileSystem::NewFile()
{
    return std::make_unique<CMemoryFile>(*this);
}

bool CMemoryFileSystem::Rename(const char* from, const char* to)
{
    auto it = m_files.find(from);
    if (m_failRename || it == m_files.end())
        return false;
    auto bytes = it->second;
    m_files.erase(it);
    m_files[to] = bytes;
    return true;
}

bool CMemoryFileSystem::Remove(const char* path)
{
    return m_files.erase(path) != 0;
}

bool CMemoryFileSystem::Get(const std::string& path, Bytes& bytes) const
{
    auto it = m_files.find(path);
    bytes = it == m_files.end() ? Bytes() : *it->second;
    return it != m_files.end();
}

std::vector<std::string> CMemoryFileSystem::Names() const
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : m_files)
        names.push_back(name);
    return names;
}
