#pragma once

// Files in memory for tests and fuzzers, with faults on demand.

#include "platform/core/file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CMemoryFileSystem final : public CFileSystem
{
public:
    using Bytes = std::vector<std::uint8_t>;

    std::unique_ptr<CFile> NewFile() override;
    bool Rename(const char* from, const char* to) override;
    bool Remove(const char* path) override;
    bool Exists(const char* path) override { return m_files.count(path) != 0; }

    void Put(const std::string& path, Bytes bytes)
    {
        m_files[path] = std::make_shared<Bytes>(std::move(bytes));
    }
    /// The file's bytes; empty and false when there is none.
    bool Get(const std::string& path, Bytes& bytes) const;
    std::size_t FileCount() const { return m_files.size(); }
    std::vector<std::string> Names() const;

    // Faults: a file whose path ends with the suffix fails once that many bytes went through.
    std::string m_failWriteSuffix;
    std::size_t m_failWriteAfter = 0;
    std::string m_failReadSuffix;
    std::size_t m_failReadAfter = 0;
    bool m_failRename = false;
    bool m_failFlush = false;

private:
    friend class CMemoryFile;
    std::map<std::string, std::shared_ptr<Bytes>> m_files;
};
