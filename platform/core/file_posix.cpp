#include "platform/core/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CFile::~CFile()
{
    if (m_bOpen)
        CFile::Close();
}

BOOL CFile::Open(const char* fileName, UINT openFlags)
{
    if (m_bOpen)
        Close();
    int flags = O_CLOEXEC;
    if (openFlags & modeReadWrite)
        flags |= O_RDWR;
    else if (openFlags & modeWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (openFlags & modeCreate)
        flags |= O_CREAT | ((openFlags & modeExclusive) ? O_EXCL : O_TRUNC);
    int fd;
    do
        fd = ::open(fileName, flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        m_strError = std::strerror(errno);
        return FALSE;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    {
        ::close(fd);
        m_strError = std::strerror(EISDIR);
        return FALSE;
    }
    m_fd = fd;
    SetOpen(fileName);
    return TRUE;
}

UINT CFile::Read(void* buffer, UINT count)
{
    auto* out = static_cast<char*>(buffer);
    UINT done = 0;
    while (done < count)
    {
        const ssize_t n = ::read(m_fd, out + done, count - done);
        if (n == 0)
            break;
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            SetFailed(std::strerror(errno));
            break;
        }
        done += static_cast<UINT>(n);
    }
    return done;
}

BOOL CFile::Write(const void* buffer, UINT count)
{
    const auto* in = static_cast<const char*>(buffer);
    UINT done = 0;
    while (done < count)
    {
        const ssize_t n = ::write(m_fd, in + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            SetFailed(std::strerror(errno));
            return FALSE;
        }
        done += static_cast<UINT>(n);
    }
    return TRUE;
}

void CFile::SeekToBegin()
{
    if (::lseek(m_fd, 0, SEEK_SET) < 0)
        SetFailed(std::strerror(errno));
}

ULONGLONG CFile::GetLength64() const
{
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<ULONGLONG>(st.st_size);
}

DWORD CFile::GetLength() const
{
    return static_cast<DWORD>(GetLength64());
}

DWORD CFile::GetPosition() const
{
    const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<DWORD>(at);
}

BOOL CFile::Flush()
{
    if (::fsync(m_fd) != 0 && errno != EINVAL)
    {
        SetFailed(std::strerror(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CFile::Close()
{
    if (!m_bOpen)
        return TRUE;
    const int rc = ::close(m_fd);
    m_fd = -1;
    SetClosed();
    if (rc != 0 && errno != EINTR)
    {
        SetFailed(std::strerror(errno));
        return FALSE;
    }
    return TRUE;
}

namespace
{
class CDiskFileSystem final : public CFileSystem
{
public:
    std::unique_ptr<CFile> NewFile() override { return std::make_unique<CFile>(); }
    bool Rename(const char* from, const char* to) override { return ::rename(from, to) == 0; }
    bool Remove(const char* path) override { return ::unlink(path) == 0; }
    bool Exists(const char* path) override
    {
        struct stat st
        {
        };
        return ::lstat(path, &st) == 0;
    }
};
} // namespace

CFileSystem& CFileSystem::Disk()
{
    static CDiskFileSystem disk;
    return disk;
}
