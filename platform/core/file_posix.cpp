#include "platform/core/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
int Fd(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

FileKind KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    return FileKind::Other;
}

const char* NotRegularReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder, not a file";
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    return "it is not a regular file";
}

FileStatus StatusOf(const struct stat& st)
{
    FileStatus status;
    status.kind = KindOf(st.st_mode);
    status.id = {static_cast<ULONGLONG>(st.st_dev), static_cast<ULONGLONG>(st.st_ino)};
    status.permissions = st.st_mode & 0777;
    status.size = static_cast<ULONGLONG>(st.st_size);
    status.changed = static_cast<ULONGLONG>(st.st_ctim.tv_sec) * 1000000000ull +
                     static_cast<ULONGLONG>(st.st_ctim.tv_nsec);
    return status;
}

/// Outputs are flushed before they take their names. Handing each few MiB to the device as soon
/// as it is written lets the disk work while the job goes on, instead of all at the final fsync.
void StartWriteBack(int fd, ULONGLONG& unsubmitted, UINT written)
{
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr ULONGLONG WRITE_BACK_CHUNK = 8 << 20;
    unsubmitted += written;
    if (unsubmitted < WRITE_BACK_CHUNK)
        return;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= 0)
    {
        const auto length = static_cast<off_t>(std::min<ULONGLONG>(unsubmitted, end));
        // Only a hint: a failure here shows again, and is reported, at the fsync.
        (void)::sync_file_range(fd, end - length, length, SYNC_FILE_RANGE_WRITE);
    }
    unsubmitted = 0;
#else
    (void)fd;
    (void)unsubmitted;
    (void)written;
#endif
}
} // namespace

CFile::~CFile()
{
    if (m_bOpen)
        CFile::Close();
}

BOOL CFile::Open(const char* fileName, UINT openFlags)
{
    if (m_bOpen)
        Close();
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (openFlags & modeReadWrite)
        flags |= O_RDWR;
    else if (openFlags & modeWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (openFlags & modeCreate)
        flags |= O_CREAT;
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
    const bool statFailed = ::fstat(fd, &st) != 0;
    if (statFailed || !S_ISREG(st.st_mode))
    {
        m_strError = statFailed ? std::strerror(errno) : NotRegularReason(st.st_mode);
        ::close(fd);
        return FALSE;
    }
    // Only after the check: truncating is for regular files, and reads may block again.
    if (((openFlags & modeCreate) && ::ftruncate(fd, 0) != 0) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        m_strError = std::strerror(errno);
        ::close(fd);
        return FALSE;
    }
    m_hFile = fd;
    SetOpen(fileName);
    return TRUE;
}

BOOL CFile::CreateNew(const char* fileName, unsigned permissions, bool& existed)
{
    if (m_bOpen)
        Close();
    int fd;
    do
        fd = ::open(fileName, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, permissions & 0777);
    while (fd < 0 && errno == EINTR);
    existed = fd < 0 && errno == EEXIST;
    if (fd < 0)
    {
        m_strError = std::strerror(errno);
        return FALSE;
    }
    m_hFile = fd;
    SetOpen(fileName);
    return TRUE;
}

UINT CFile::Read(void* buffer, UINT count)
{
    auto* out = static_cast<char*>(buffer);
    UINT done = 0;
    while (done < count)
    {
        const ssize_t n = ::read(Fd(m_hFile), out + done, count - done);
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
        const ssize_t n = ::write(Fd(m_hFile), in + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            SetFailed(std::strerror(errno));
            return FALSE;
        }
        done += static_cast<UINT>(n);
    }
    StartWriteBack(Fd(m_hFile), m_unsubmitted, count);
    return TRUE;
}

void CFile::SeekToBegin()
{
    if (::lseek(Fd(m_hFile), 0, SEEK_SET) < 0)
        SetFailed(std::strerror(errno));
}

bool CFile::Seek(ULONGLONG position)
{
    if (::lseek(Fd(m_hFile), static_cast<off_t>(position), SEEK_SET) >= 0)
        return true;
    SetFailed(std::strerror(errno));
    return false;
}

bool CFile::GetLength64(ULONGLONG& length)
{
    struct stat st
    {
    };
    if (::fstat(Fd(m_hFile), &st) != 0)
    {
        SetFailed(std::strerror(errno));
        return false;
    }
    length = static_cast<ULONGLONG>(st.st_size);
    return true;
}

bool CFile::GetStatus(FileStatus& status)
{
    struct stat st
    {
    };
    if (::fstat(Fd(m_hFile), &st) != 0)
    {
        SetFailed(std::strerror(errno));
        return false;
    }
    status = StatusOf(st);
    return true;
}

BOOL CFile::Flush()
{
    if (::fsync(Fd(m_hFile)) != 0 && errno != EINVAL)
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
    const int rc = ::close(Fd(m_hFile));
    m_hFile = -1;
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

    bool CreateTemporary(CFile& file, const CString& finalPath, unsigned permissions,
                         CString& tempPath) override
    {
        return CreateBeside(file, finalPath, permissions, tempPath);
    }

    bool Rename(const char* from, const char* to, bool replace) override
    {
        if (replace)
            return Check(::rename(from, to) == 0);
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return Check(false);
        // A file system without the flag: a hard link fails just the same when `to` exists.
        if (::link(from, to) != 0)
            return Check(false);
        return Check(::unlink(from) == 0);
    }

    ReplaceResult ReplaceOnly(const char* from, const char* to, const FileId& expected,
                              CString& asidePath) override
    {
        // Both names swap at once: the name `to` is never free and never holds anything but one
        // of the two files. What came out is checked, and swapped back if it is not `expected`.
        asidePath.Empty();
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0)
        {
            // A file system that cannot swap: step aside and check, never replacing.
            if (errno == EINVAL || errno == ENOSYS)
                return CFileSystem::ReplaceOnly(from, to, expected, asidePath);
            Check(false);
            return ReplaceResult::Failed;
        }
        struct stat st
        {
        };
        const bool known = ::stat(from, &st) == 0;
        if (known && S_ISREG(st.st_mode) && StatusOf(st).id == expected)
        {
            asidePath = from;
            return ReplaceResult::Replaced;
        }
        Check(known);
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0)
        {
            // The other file keeps our temporary name, and ours has its name.
            Check(false);
            asidePath = from;
        }
        return known ? ReplaceResult::Other : ReplaceResult::Failed;
    }

    bool Remove(const char* path) override { return Check(::unlink(path) == 0); }

    bool SyncFolderOf(const char* path) override
    {
        CString folder, name;
        SplitPath(path, folder, name);
        const int fd =
            ::open(folder.IsEmpty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return Check(false);
        // Some file systems cannot sync a folder (EINVAL); their names need no help.
        const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
        const int error = errno;
        ::close(fd);
        errno = error;
        return Check(ok);
    }

    bool GetAvailableSpace(const char* path, ULONGLONG& bytes) override
    {
        CString folder, name;
        SplitPath(path, folder, name);
        struct statvfs vfs
        {
        };
        if (!Check(::statvfs(folder.IsEmpty() ? "." : folder.c_str(), &vfs) == 0))
            return false;
        // What an unprivileged user may use: the blocks kept for root do not count.
        bytes = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
        return true;
    }

    bool Stat(const char* path, FileStatus& status) override
    {
        struct stat st
        {
        };
        const bool link = ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
        if (::stat(path, &st) == 0)
        {
            status = StatusOf(st);
            status.link = link;
            return true;
        }
        status = FileStatus{};
        status.link = link;
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        return Check(false);
    }

private:
    bool Check(bool ok)
    {
        if (!ok)
            SetError(std::strerror(errno));
        return ok;
    }
};
} // namespace

CFileSystem& CFileSystem::Disk()
{
    static CDiskFileSystem disk;
    return disk;
}

void SplitPath(const CString& path, CString& folder, CString& name)
{
    const int slash = path.ReverseFind('/');
    folder = path.Left(slash + 1);
    name = path.Mid(slash + 1);
}

CString CutFileName(const CString& name, int limit)
{
    if (name.GetLength() <= limit)
        return name;
    int cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.Left(cut);
}
