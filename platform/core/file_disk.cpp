/*
 * Turns the single-step calls of `os` into whole requests and keeps the state around them. File
 * contents go through CFile, which repeats short reads and writes; names go through
 * CDiskFileSystem, which passes most calls straight on. The reason for a failure stays with the
 * object that was asked, so file errors are read from the file and name errors from the file
 * system.
 */
#include "platform/core/file_disk.h"

#include <random>

CFile::~CFile()
{
    // The result is dropped here, so a caller that must know about lost write-back data calls
    // Close() itself.
    if (m_bOpen)
        CFile::Close();
}

BOOL CFile::Open(const char* fileName, UINT openFlags)
{
    if (m_bOpen)
        Close();
    os::Handle handle = -1;
    // A failed open puts its reason straight into m_strError and does not set HasFailed().
    if (!os::Open(fileName, openFlags, handle, m_strError))
        return FALSE;
    m_hFile = handle;
    SetOpen(fileName);
    return TRUE;
}

BOOL CFile::CreateNew(const char* fileName, unsigned permissions, bool& existed)
{
    if (m_bOpen)
        Close();
    os::Handle handle = -1;
    existed = false;
    if (!os::CreateNew(fileName, permissions, handle, existed, m_strError))
        return FALSE;
    m_hFile = handle;
    SetOpen(fileName);
    return TRUE;
}

UINT CFile::Read(void* buffer, UINT count)
{
    auto* out = static_cast<char*>(buffer);
    UINT done = 0;
    CString error;
    while (done < count)
    {
        UINT n = 0;
        if (!os::Read(m_hFile, out + done, count - done, n, error))
        {
            SetFailed(error);
            break;
        }
        // No bytes means the end of the file, not a failure: asking for 100 with 60 left reads 60,
        // then 0, and returns 60.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

BOOL CFile::Write(const void* buffer, UINT count)
{
    const auto* in = static_cast<const char*>(buffer);
    UINT done = 0;
    CString error;
    while (done < count)
    {
        UINT n = 0;
        if (!os::Write(m_hFile, in + done, count - done, n, error))
        {
            SetFailed(error);
            return FALSE;
        }
        done += n;
    }
    // Reached only once the whole request is written, so `count` is the exact number of new bytes.
    os::StartWriteBack(m_hFile, m_unsubmitted, count);
    return TRUE;
}

void CFile::SeekToBegin()
{
    CFile::Seek(0);
}

bool CFile::Seek(ULONGLONG position)
{
    CString error;
    // Fail() keeps the reason and returns false, so the result is true only on success.
    return os::Seek(m_hFile, position, error) || Fail(error);
}

bool CFile::GetLength64(ULONGLONG& length)
{
    CString error;
    return os::GetLength(m_hFile, length, error) || Fail(error);
}

bool CFile::GetStatus(FileStatus& status)
{
    CString error;
    return os::GetStatus(m_hFile, status, error) || Fail(error);
}

BOOL CFile::Flush()
{
    CString error;
    return os::Flush(m_hFile, error) || Fail(error);
}

BOOL CFile::Close()
{
    if (!m_bOpen)
        return TRUE;
    CString error;
    const bool closed = os::Close(m_hFile, error);
    // The handle is given up even after an error, so a second Close() finds nothing to close and
    // returns TRUE.
    m_hFile = -1;
    SetClosed();
    if (!closed)
        SetFailed(error);
    return closed;
}

std::unique_ptr<CFile> CDiskFileSystem::NewFile()
{
    return std::make_unique<CFile>();
}

// NAME.XXXXXXXX.part beside `finalPath` (so that the last rename stays on one file system) under a
// random name no file has, NAME cut so that the whole fits in a file name.
bool CDiskFileSystem::CreateTemporary(CFile& file, const CString& finalPath, unsigned permissions,
                                      CString& tempPath)
{
    constexpr int FILE_NAME_MAX = 255;       // bytes on POSIX systems, UTF-16 units on Windows
    constexpr int SUFFIX_LENGTH = 1 + 8 + 5; // ".XXXXXXXX.part"
    static std::mt19937_64 random{std::random_device{}()};
    CString folder, name;
    SplitPath(finalPath, folder, name);
    // 255 - 14 leaves 241 units for NAME; the folder is not counted, as the limit is for the file
    // name alone.
    const CString stem = folder + CutFileName(name, FILE_NAME_MAX - SUFFIX_LENGTH);
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        CString candidate;
        candidate.Format("%s.%08x.part", stem.c_str(), static_cast<unsigned>(random()));
        bool existed = false;
        // Creating the file is itself the test for a free name, so nothing can take the name
        // between a check and the creation.
        if (file.CreateNew(candidate, permissions, existed))
        {
            tempPath = candidate;
            return true;
        }
        // Only a taken name is worth another try; a different error would most likely repeat.
        if (!existed)
            break;
    }
    SetError(file.GetErrorText());
    return false;
}

bool CDiskFileSystem::Rename(const char* from, const char* to, bool replace)
{
    CString error;
    return Check(os::Rename(from, to, replace, error), error);
}

bool CDiskFileSystem::GetAvailableSpace(const char* path, ULONGLONG& bytes)
{
    CString folder, name, error;
    SplitPath(path, folder, name);
    return Check(os::AvailableSpace(folder, bytes, error), error);
}

bool CDiskFileSystem::Remove(const char* path)
{
    CString error;
    return Check(os::Remove(path, error), error);
}

bool CDiskFileSystem::Stat(const char* path, FileStatus& status)
{
    CString error;
    return Check(os::Stat(path, status, error), error);
}

bool CDiskFileSystem::SyncFolderOf(const char* path)
{
    CString error;
    return Check(os::SyncFolderOf(path, error), error);
}

bool CDiskFileSystem::Check(bool ok, const CString& error)
{
    // Success leaves the earlier reason in place, so GetErrorText() means something only after a
    // call that failed.
    if (!ok)
        SetError(error);
    return ok;
}

CFileSystem& CFileSystem::Disk()
{
    // One object for all callers, built on first use; they share its error text, which the next
    // failure replaces.
    static CDiskFileSystem disk;
    return disk;
}
