#pragma once

// The one file class all of ZORV's file access goes through. The disk version sits on the
// operating system's unbuffered calls; tests and fuzzers put files in memory, or files that
// fail on purpose, behind the same interface through CFileSystem.

#include "platform/core/cstring.h"
#include "platform/core/types.h"

#include <memory>

/// Who a file is, whatever it is called: device and inode (volume and index on Windows).
struct FileId
{
    ULONGLONG volume = 0;
    ULONGLONG index = 0;
    bool operator==(const FileId&) const = default;
};

enum class FileKind
{
    Missing,
    Regular,
    Directory,
    Other, ///< a device, FIFO or socket
};

struct FileStatus
{
    FileKind kind = FileKind::Missing;
    FileId id;
    unsigned permissions = 0; ///< the rwx bits; on Windows 0444 if read-only, else 0666
    ULONGLONG size = 0;
    /// When the contents or the metadata last changed (ns); any write moves it, and no user
    /// can set it back. On memory files a count of changes.
    ULONGLONG changed = 0;
    /// CFileSystem::Stat: the name itself is a symbolic link (on Windows any reparse point),
    /// which the rest describes followed; with `kind` Missing it leads nowhere.
    bool link = false;
    bool IsReadOnly() const { return (permissions & 0222) == 0; }
};

/// The folder part of `path`, with its separator ("" for a bare name), and the file name after
/// it. Separators are '/' on POSIX systems; '/', '\\' and a drive's ':' on Windows.
void SplitPath(const CString& path, CString& folder, CString& name);
/// The longest start of the file name `name` that takes at most `limit` units of the system's
/// measure of a name (bytes of UTF-8 on POSIX systems, UTF-16 units on Windows), never cutting
/// a character in two.
CString CutFileName(const CString& name, int limit);

/// What CFileSystem::ReplaceOnly did.
enum class ReplaceResult
{
    Replaced, ///< done; the file that had the name is at the aside path
    Other,    ///< another file than the expected one has the name; it was not replaced
    Failed,   ///< the system refused; GetErrorText() says why
};

class CFile
{
public:
    enum OpenFlags : UINT
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000, ///< create, or truncate an existing file
    };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    /// Closes the file if it is still open.
    virtual ~CFile();

    /// False when the file cannot be opened or created, or is not a regular file (devices,
    /// FIFOs and folders are refused, and opening never waits for a FIFO's writer);
    /// GetErrorText() says why.
    virtual BOOL Open(const char* fileName, UINT openFlags);
    /// Creates `fileName`, which must not exist yet, for reading and writing, with `permissions`
    /// less the umask; `existed` tells that failure apart.
    BOOL CreateNew(const char* fileName, unsigned permissions, bool& existed);
    /// Reads up to `count` bytes at the position; returns the count read, short at the end of the
    /// file. After a read error it returns what it had read and HasFailed() turns true.
    virtual UINT Read(void* buffer, UINT count);
    /// Writes all `count` bytes at the position; FALSE when they could not all be written.
    virtual BOOL Write(const void* buffer, UINT count);
    /// Moves to the first byte.
    virtual void SeekToBegin();
    /// Moves to byte `position` (past the end is allowed: reads there find nothing); false, and
    /// HasFailed(), when the system refuses.
    virtual bool Seek(ULONGLONG position);
    /// The length now; false (and HasFailed()) when the system cannot tell, never a made-up 0.
    virtual bool GetLength64(ULONGLONG& length);
    /// Identity, kind and permissions of the open file.
    virtual bool GetStatus(FileStatus& status);
    /// Pushes written data to stable storage; FALSE on failure.
    virtual BOOL Flush();
    /// Releases the file; FALSE when the system reported an error (lost write-back data).
    virtual BOOL Close();

    BOOL IsOpen() const { return m_bOpen; }
    /// True once a read or write has failed since the file was opened.
    bool HasFailed() const { return m_bFailed; }
    const CString& GetFilePath() const { return m_strPath; }
    /// The system's reason for the last failure.
    const CString& GetErrorText() const { return m_strError; }

protected:
    void SetOpen(const char* path)
    {
        m_strPath = path;
        m_bOpen = TRUE;
        m_bFailed = false;
        m_strError.Empty();
    }
    void SetClosed() { m_bOpen = FALSE; }
    void SetFailed(const char* reason)
    {
        m_bFailed = true;
        m_strError = reason;
    }
    /// SetFailed, then false.
    bool Fail(const char* reason)
    {
        SetFailed(reason);
        return false;
    }

private:
    /// A descriptor (POSIX) or a HANDLE (Windows); -1 when closed.
    std::intptr_t m_hFile = -1;
    /// Written bytes not yet handed to the system's write-back (see Write).
    ULONGLONG m_unsubmitted = 0;
    BOOL m_bOpen = FALSE;
    bool m_bFailed = false;
    CString m_strPath;
    CString m_strError;
};

/// Where files live: the disk for the program, memory for tests and fuzzers.
class CFileSystem
{
public:
    virtual ~CFileSystem() = default;
    virtual std::unique_ptr<CFile> NewFile() = 0;
    /// Creates a new, empty file beside `finalPath` under a name no other file has, open for
    /// reading and writing, with `permissions` less the umask; its name goes to `tempPath`.
    virtual bool CreateTemporary(CFile& file, const CString& finalPath, unsigned permissions,
                                 CString& tempPath) = 0;
    /// Renames `from` to `to`. Without `replace` it fails when `to` exists, atomically.
    virtual bool Rename(const char* from, const char* to, bool replace) = 0;
    /// Gives the file at `from` the name `to` in place of the file `expected`, and never in place
    /// of any other. Replaced: the file that had the name is now at `asidePath` (`from` itself
    /// where the system swaps two names at once). Otherwise `from` is untouched and the file at
    /// `to` keeps its name, unless it could not go back: then `asidePath` says where it is (if
    /// that is `from`, the file from `from` has the name `to`).
    /// This version steps whatever has the name aside onto a placeholder and checks it there;
    /// the name is free meanwhile, and whatever takes it is never replaced.
    virtual ReplaceResult ReplaceOnly(const char* from, const char* to, const FileId& expected,
                                      CString& asidePath);
    virtual bool Remove(const char* path) = 0;
    /// What is at `path` (symbolic links followed); false only when the system cannot tell.
    virtual bool Stat(const char* path, FileStatus& status) = 0;
    /// Makes the names in the folder of `path` durable (renames and removals there survive a
    /// crash in the order they were made). Nothing to do where names are durable at once.
    virtual bool SyncFolderOf(const char* /*path*/) { return true; }
    /// The bytes this user may still write in the folder of `path`; false when the system
    /// cannot tell.
    virtual bool GetAvailableSpace(const char* /*path*/, ULONGLONG& /*bytes*/) { return false; }
    /// The system's reason for the last failure of the calls above.
    const CString& GetErrorText() const { return m_strError; }

    /// The real file system.
    static CFileSystem& Disk();

protected:
    void SetError(const char* reason) { m_strError = reason; }
    /// An empty, closed file of our own beside `path` (a temporary), for the file at `path` to
    /// step aside onto without replacing anything else; its name goes to `placeholderPath`.
    bool CreatePlaceholder(const char* path, CString& placeholderPath);

private:
    CString m_strError;
};
