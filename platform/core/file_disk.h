#pragma once

// The disk behind CFile and CFileSystem::Disk(). What does not depend on the system is written
// once (file_disk.cpp): the loops over short reads and writes, the open, closed and failed
// state, the reasons kept for GetErrorText(). Each system gives a small function a capability
// (file_posix.cpp, file_win32.cpp), which returns false with the system's reason in `error`.

#include "platform/core/file.h"

namespace os
{
/// A descriptor (POSIX) or a HANDLE (Windows), as CFile keeps it.
using Handle = std::intptr_t;

/// Opens `path` as CFile::Open does: a regular file or nothing, a FIFO never waited for, and
/// modeCreate's truncation only after that check.
bool Open(const char* path, UINT openFlags, Handle& handle, CString& error);
/// Creates `path`, which must not exist yet, for reading and writing; `existed` tells that
/// failure apart.
bool CreateNew(const char* path, unsigned permissions, Handle& handle, bool& existed,
               CString& error);
/// One read of up to `count` bytes at the position; `done` is 0 at the end of the file.
bool Read(Handle handle, void* buffer, UINT count, UINT& done, CString& error);
/// One write of up to `count` bytes at the position; `done` is what it wrote.
bool Write(Handle handle, const void* buffer, UINT count, UINT& done, CString& error);
/// After `written` more bytes: where the system lets us, hands what was written to the device
/// as it goes (`unsubmitted` counts what was not handed yet), a hint that never fails.
void StartWriteBack(Handle handle, ULONGLONG& unsubmitted, UINT written);
bool Seek(Handle handle, ULONGLONG position, CString& error);
bool GetLength(Handle handle, ULONGLONG& length, CString& error);
bool GetStatus(Handle handle, FileStatus& status, CString& error);
bool Flush(Handle handle, CString& error);
bool Close(Handle handle, CString& error);

/// The calls of CFileSystem of the same names.
bool Rename(const char* from, const char* to, bool replace, CString& error);
bool Remove(const char* path, CString& error);
bool Stat(const char* path, FileStatus& status, CString& error);
bool SyncFolderOf(const char* path, CString& error);
/// The bytes this user may still write in the folder `folder` ("" for the current one).
bool AvailableSpace(const CString& folder, ULONGLONG& bytes, CString& error);
} // namespace os

/// CFileSystem on the disk: each call is the system's function of the same name. ReplaceOnly is
/// each system's own way of checking the file it replaces (file_posix.cpp, file_win32.cpp).
class CDiskFileSystem final : public CFileSystem
{
public:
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

private:
    /// `ok`; when false, `error` is kept as the reason.
    bool Check(bool ok, const CString& error);
};
