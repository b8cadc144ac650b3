#include "platform/core/file_disk.h"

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
int Fd(os::Handle handle)
{
    return static_cast<int>(handle);
}

/// False, with the reason errno gives.
bool Fail(CString& error)
{
    error = std::strerror(errno);
    return false;
}

/// What `call` returns, called again while a signal interrupts it.
template <class Call> auto Retried(Call call)
{
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

/// A read's or write's count of bytes in `done`; false, with the reason, when it failed.
bool Counted(ssize_t result, UINT& done, CString& error)
{
    if (result < 0)
        return Fail(error);
    done = static_cast<UINT>(result);
    return true;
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
} // namespace

namespace os
{
bool Open(const char* path, UINT openFlags, Handle& handle, CString& error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (openFlags & CFile::modeReadWrite)
        flags |= O_RDWR;
    else if (openFlags & CFile::modeWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (openFlags & CFile::modeCreate)
        flags |= O_CREAT;
    const int fd = Retried([&] { return ::open(path, flags, 0666); });
    if (fd < 0)
        return Fail(error);
    struct stat st
    {
    };
    const bool statFailed = ::fstat(fd, &st) != 0;
    if (statFailed || !S_ISREG(st.st_mode))
    {
        error = statFailed ? std::strerror(errno) : NotRegularReason(st.st_mode);
        ::close(fd);
        return false;
    }
    // Only after the check: truncating is for regular files, and reads may block again.
    if (((openFlags & CFile::modeCreate) && ::ftruncate(fd, 0) != 0) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        Fail(error);
        ::close(fd);
        return false;
    }
    handle = fd;
    return true;
}

bool CreateNew(const char* path, unsigned permissions, Handle& handle, bool& existed,
               CString& error)
{
    const int fd = Retried(
        [&] { return ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, permissions & 0777); });
    existed = fd < 0 && errno == EEXIST;
    if (fd < 0)
        return Fail(error);
    handle = fd;
    return true;
}

bool Read(Handle handle, void* buffer, UINT count, UINT& done, CString& error)
{
    return Counted(Retried([&] { return ::read(Fd(handle), buffer, count); }), done, error);
}

bool Write(Handle handle, const void* buffer, UINT count, UINT& done, CString& error)
{
    return Counted(Retried([&] { return ::write(Fd(handle), buffer, count); }), done, error);
}

/// Outputs are flushed before they take their names. Handing each few MiB to the device as soon
/// as it is written lets the disk work while the job goes on, instead of all at the final fsync.
void StartWriteBack(Handle handle, ULONGLONG& unsubmitted, UINT written)
{
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr ULONGLONG WRITE_BACK_CHUNK = 8 << 20;
    unsubmitted += written;
    if (unsubmitted < WRITE_BACK_CHUNK)
        return;
    const off_t end = ::lseek(Fd(handle), 0, SEEK_CUR);
    if (end >= 0)
    {
        const auto length = static_cast<off_t>(std::min<ULONGLONG>(unsubmitted, end));
        // Only a hint: a failure here shows again, and is reported, at the fsync.
        (void)::sync_file_range(Fd(handle), end - length, length, SYNC_FILE_RANGE_WRITE);
    }
    unsubmitted = 0;
#else
    (void)handle;
    (void)unsubmitted;
    (void)written;
#endif
}

bool Seek(Handle handle, ULONGLONG position, CString& error)
{
    return ::lseek(Fd(handle), static_cast<off_t>(position), SEEK_SET) >= 0 || Fail(error);
}

bool GetLength(Handle handle, ULONGLONG& length, CString& error)
{
    struct stat st
    {
    };
    if (::fstat(Fd(handle), &st) != 0)
        return Fail(error);
    length = static_cast<ULONGLONG>(st.st_size);
    return true;
}

bool GetStatus(Handle handle, FileStatus& status, CString& error)
{
    struct stat st
    {
    };
    if (::fstat(Fd(handle), &st) != 0)
        return Fail(error);
    status = StatusOf(st);
    return true;
}

bool Flush(Handle handle, CString& error)
{
    return ::fsync(Fd(handle)) == 0 || errno == EINVAL || Fail(error);
}

bool Close(Handle handle, CString& error)
{
    return ::close(Fd(handle)) == 0 || errno == EINTR || Fail(error);
}

bool Rename(const char* from, const char* to, bool replace, CString& error)
{
    if (replace)
        return ::rename(from, to) == 0 || Fail(error);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return Fail(error);
    // A file system without the flag: a hard link fails just the same when `to` exists.
    return (::link(from, to) == 0 && ::unlink(from) == 0) || Fail(error);
}

bool AvailableSpace(const CString& folder, ULONGLONG& bytes, CString& error)
{
    struct statvfs vfs
    {
    };
    if (::statvfs(folder.IsEmpty() ? "." : folder.c_str(), &vfs) != 0)
        return Fail(error);
    // What an unprivileged user may use: the blocks kept for root do not count.
    bytes = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

bool Remove(const char* path, CString& error)
{
    return ::unlink(path) == 0 || Fail(error);
}

bool Stat(const char* path, FileStatus& status, CString& error)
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
    return errno == ENOENT || errno == ENOTDIR || Fail(error);
}

bool SyncFolderOf(const char* path, CString& error)
{
    CString folder, name;
    SplitPath(path, folder, name);
    const int fd =
        ::open(folder.IsEmpty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(error);
    // Some file systems cannot sync a folder (EINVAL); their names need no help.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || Fail(error);
    ::close(fd);
    return ok;
}
} // namespace os

ReplaceResult CDiskFileSystem::ReplaceOnly(const char* from, const char* to, const FileId& expected,
                                           CString& asidePath)
{
    // Both names swap at once: the name `to` is never free and never holds anything but one of
    // the two files. What came out is checked, and swapped back if it is not `expected`.
    asidePath.Empty();
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0)
    {
        // A file system that cannot swap: step aside and check, never replacing.
        if (errno == EINVAL || errno == ENOSYS)
            return CFileSystem::ReplaceOnly(from, to, expected, asidePath);
        SetError(std::strerror(errno));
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
    if (!known)
        SetError(std::strerror(errno));
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0)
    {
        // The other file keeps our temporary name, and ours has its name.
        SetError(std::strerror(errno));
        asidePath = from;
    }
    return known ? ReplaceResult::Other : ReplaceResult::Failed;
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
