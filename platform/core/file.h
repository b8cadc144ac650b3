#pragma once

// The one file class all of ZORV's file access goes through. The disk version sits on the
// operating system's unbuffered calls; tests and fuzzers put files in memory, or files that
// fail on purpose, behind the same interface through CFileSystem.

#include "platform/core/cstring.h"
#include "platform/core/types.h"

#include <memory>

class CFile
{
public:
    enum OpenFlags : UINT
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,    ///< create, or truncate an existing file
        modeExclusive = 0x4000, ///< with modeCreate: fail when the file exists already
    };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    /// Closes the file if it is still open.
    virtual ~CFile();

    /// False when the file cannot be opened or created; GetErrorText() says why.
    virtual BOOL Open(const char* fileName, UINT openFlags);
    /// Reads up to `count` bytes at the position; returns the count read, short at the end of the
    /// file. After a read error it returns what it had read and HasFailed() turns true.
    virtual UINT Read(void* buffer, UINT count);
    /// Writes all `count` bytes at the position; FALSE when they could not all be written.
    virtual BOOL Write(const void* buffer, UINT count);
    /// Moves to the first byte.
    virtual void SeekToBegin();
    virtual DWORD GetLength() const;
    /// The length without the 32-bit cut, for callers that must refuse larger files.
    virtual ULONGLONG GetLength64() const;
    virtual DWORD GetPosition() const;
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

private:
    int m_fd = -1;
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
    /// Renames `from` to `to`, replacing `to` if it exists.
    virtual bool Rename(const char* from, const char* to) = 0;
    virtual bool Remove(const char* path) = 0;
    virtual bool Exists(const char* path) = 0;

    /// The real file system.
    static CFileSystem& Disk();
};
