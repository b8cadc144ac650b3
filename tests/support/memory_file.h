#pragma once

// Files in memory for tests and fuzzers, with faults on demand.

#include "platform/core/file.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CMemoryFileSystem final : public CFileSystem
{
public:
    using Bytes = std::vector<std::uint8_t>;

    std::unique_ptr<CFile> NewFile() override;
    bool CreateTemporary(CFile& file, const CString& finalPath, unsigned permissions,
                         CString& tempPath) override;
    bool Rename(const char* from, const char* to, bool replace) override;
    ReplaceResult ReplaceOnly(const char* from, const char* to, const FileId& expected,
                              CString& asidePath) override;
    bool Remove(const char* path) override;
    bool Stat(const char* path, FileStatus& status) override;
    bool SyncFolderOf(const char* path) override;
    bool GetAvailableSpace(const char* path, ULONGLONG& bytes) override;

    void Put(const std::string& path, Bytes bytes, unsigned permissions = 0644);
    /// The file's bytes; empty and false when there is none.
    bool Get(const std::string& path, Bytes& bytes) const;
    bool Exists(const std::string& path) const { return m_files.count(path) != 0; }
    /// A folder (or, with `other`, a device) at `path`: it can be neither opened nor replaced.
    void PutFolder(const std::string& path, bool other = false) { m_special[path] = other; }
    /// The same file under a second name.
    void Link(const std::string& existing, const std::string& path)
    {
        m_files[path] = m_files.at(existing);
    }
    /// Cuts the file to `size` bytes, under the feet of whoever has it open.
    void Truncate(const std::string& path, std::size_t size)
    {
        m_files.at(path)->bytes.resize(size);
        ++m_files.at(path)->changes;
    }
    /// Flips the bits `bits` of byte `at` (counted from the end when negative) in place, as
    /// damage on the medium would, under the feet of whoever has the file open.
    void FlipBits(const std::string& path, std::ptrdiff_t at, std::uint8_t bits)
    {
        Bytes& bytes = m_files.at(path)->bytes;
        bytes.at(at < 0 ? bytes.size() - static_cast<std::size_t>(-at)
                        : static_cast<std::size_t>(at)) ^= bits;
        ++m_files.at(path)->changes;
    }
    std::size_t FileCount() const { return m_files.size(); }
    std::vector<std::string> Names() const;
    unsigned Permissions(const std::string& path) const { return m_files.at(path)->permissions; }

    // Faults: a file whose path ends with the suffix fails once that many bytes went through.
    std::string m_failWriteSuffix;
    std::size_t m_failWriteAfter = 0;
    std::string m_failReadSuffix;
    std::size_t m_failReadAfter = 0;
    /// The n-th rename (counted from 1) fails; 0 for none.
    int m_failRenameAt = 0;
    /// The n-th ReplaceOnly (counted from 1) fails before it moves anything; 0 for none.
    int m_failReplaceAt = 0;
    bool m_failFlush = false;
    bool m_failSync = false;
    bool m_failLength = false;
    /// What GetAvailableSpace tells, whatever the files hold; the system cannot tell when 0.
    ULONGLONG m_freeSpace = 1ull << 50;
    /// Reads of a file whose path ends with the suffix find one more byte after its end, as if
    /// the file grew while it was read.
    std::string m_growSuffix;
    /// Writes to a file whose path ends with the suffix store the first byte flipped.
    std::string m_corruptWriteSuffix;
    int m_renames = 0;
    int m_replaces = 0;

    /// Whether ReplaceOnly swaps two names at once, as Linux can. Without, it steps the file
    /// aside first, as on Windows and on file systems that cannot swap.
    bool m_exchange = false;
    /// Runs once, just before the n-th call (counted from 1) of the file system's own calls
    /// (NewFile excepted), as another program would act between two of them; 0 for none.
    /// The hook's own calls count too.
    int m_hookAt = 0;
    std::function<void()> m_hook;
    /// Runs just after a file is opened by name, with that name, as another program would act
    /// between an opening and whatever follows it.
    std::function<void(const std::string& path)> m_opened;
    int m_calls = 0;
    /// Write calls per file name.
    std::map<std::string, int> m_writeCalls;

    struct Node
    {
        Bytes bytes;
        unsigned permissions = 0644;
        std::uint64_t index = 0;
        std::uint64_t changes = 0;
        FileStatus Status() const
        {
            return {FileKind::Regular, {1, index}, permissions, bytes.size(), changes};
        }
    };

private:
    friend class CMemoryFile;
    std::shared_ptr<Node> NewNode(unsigned permissions);
    void Called();

    std::map<std::string, std::shared_ptr<Node>> m_files;
    std::map<std::string, bool> m_special;
    std::uint64_t m_nextIndex = 1;
    int m_nextTemporary = 0;
};
