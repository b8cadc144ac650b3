#include "platform/core/file_disk.h"
#include "platform/core/text_win32.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

// Sharing. A file the program only reads is opened with FILE_SHARE_READ: other programs may read
// it too (a second job on the same image, a checksum tool), but none may write, rename or delete
// it while a job reads it, so an image cannot change under the job. A file the program writes
// is opened with no sharing at all, as the class library's CFile does when given no share flag:
// a half-written output is nobody else's until it has its final name. Looking a file up (Stat)
// asks for no data access, which sharing never refuses.

namespace
{
HANDLE ToHandle(os::Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

wchar_t AsciiUpper(wchar_t ch)
{
    return ch >= L'a' && ch <= L'z' ? static_cast<wchar_t>(ch - L'a' + L'A') : ch;
}

/// Whether `text` starts with the ASCII `prefix`, ignoring case as the system does.
bool StartsWith(const std::wstring& text, std::wstring_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
    {
        if (AsciiUpper(text[i]) != AsciiUpper(prefix[i]))
            return false;
    }
    return true;
}

/// `path` with every '/' as '\\', the separator the \\?\ and \\.\ forms need.
std::wstring Backslashed(std::wstring path)
{
    for (wchar_t& ch : path)
    {
        if (ch == L'/')
            ch = L'\\';
    }
    return path;
}

/// Whether `path` names a device or a volume itself rather than a file on it: \\.\C:,
/// \\.\PhysicalDrive0, \\?\Volume{...}, \\?\GLOBALROOT\Device\CdRom0, or a reserved name such
/// as CON, which the full path turns into \\.\CON. Opening one would read the raw disc.
bool IsDevicePath(const std::wstring& fullPath)
{
    const std::wstring path = Backslashed(fullPath);
    if (!StartsWith(path, L"\\\\.\\") && !StartsWith(path, L"\\\\?\\"))
        return false;
    const std::wstring rest = path.substr(4);
    if (StartsWith(rest, L"UNC\\"))
        return false;
    return StartsWith(rest, L"GLOBALROOT") || rest.find(L'\\') == std::wstring::npos;
}

/// The absolute form of `path`, as the system resolves it; `path` itself if it cannot tell.
std::wstring FullPath(const std::wstring& path)
{
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    while (size)
    {
        std::wstring full(size, L'\0');
        const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        if (length < size)
        {
            full.resize(length);
            return full;
        }
        size = length;
    }
    return path;
}

/// The UTF-16 path the system calls take for the UTF-8 `path`: as given, or, when its full form
/// is too long for the classic 260-character limit, that full form behind the \\?\ prefix,
/// which lifts the limit.
std::wstring SystemPath(const char* path)
{
    std::wstring wide = Utf16FromUtf8(path);
    if (StartsWith(wide, L"\\\\?\\"))
        return wide;
    std::wstring full = FullPath(wide);
    if (full.size() < MAX_PATH || StartsWith(full, L"\\\\.\\"))
        return wide;
    full = Backslashed(full);
    if (StartsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

FileStatus StatusOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    FileStatus status;
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.kind = folder ? FileKind::Directory : FileKind::Regular;
    status.id = {info.dwVolumeSerialNumber,
                 (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    // Windows has no permission bits; the read-only attribute stands for the write bits.
    status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    status.size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.changed = (static_cast<ULONGLONG>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                     info.ftLastWriteTime.dwLowDateTime;
    return status;
}

/// Identity, kind and permissions of the open `handle`; false with the system's error code.
bool StatusOfHandle(HANDLE handle, FileStatus& status, DWORD& error)
{
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && (error = GetLastError()) != NO_ERROR)
        return false;
    if (type != FILE_TYPE_DISK)
    {
        // A console, printer port, serial port or pipe: no file index to speak of.
        status = FileStatus{};
        status.kind = FileKind::Other;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
    {
        error = GetLastError();
        return false;
    }
    status = StatusOf(info);
    // The change time moves with any write or change of attributes, and no user can set it back.
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        status.changed = static_cast<ULONGLONG>(basic.ChangeTime.QuadPart);
    return true;
}

const char* NotRegularReason(HANDLE handle, const FileStatus& status)
{
    if (status.kind == FileKind::Directory)
        return "it is a folder, not a file";
    if (GetFileType(handle) == FILE_TYPE_PIPE)
        return "it is a pipe, not a regular file";
    return "it is a device, not a regular file";
}

constexpr const char* DEVICE_REASON = "it is a device, not a regular file";

/// Gives the file open as `handle` the name `path`, through the handle, so that the file renamed
/// is the one the handle checked; replaces a file at `path` only with `replace`.
bool RenameHandle(HANDLE handle, const char* path, bool replace)
{
    const std::wstring name = SystemPath(path);
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(name.begin(), name.end(), info->FileName);
    info->FileName[name.size()] = L'\0';
    return SetFileInformationByHandle(handle, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size()));
}

/// Whether the name open as `handle` is a link (any reparse point) rather than a file.
bool IsLink(HANDLE handle)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

/// False, with the system's reason for error `code`.
bool Fail(CString& error, DWORD code = GetLastError())
{
    error = SystemErrorText(code);
    return false;
}
} // namespace

namespace os
{
bool Open(const char* path, UINT openFlags, Handle& handle, CString& error)
{
    const std::wstring wide = SystemPath(path);
    if (IsDevicePath(FullPath(wide)))
    {
        error = DEVICE_REASON;
        return false;
    }
    DWORD access = GENERIC_READ;
    if (openFlags & CFile::modeReadWrite)
        access = GENERIC_READ | GENERIC_WRITE;
    else if (openFlags & CFile::modeWrite)
        access = GENERIC_WRITE;
    const DWORD share = access == GENERIC_READ ? FILE_SHARE_READ : 0;
    // Never truncated here: only after the check that it is a regular file.
    const DWORD disposition = (openFlags & CFile::modeCreate) ? OPEN_ALWAYS : OPEN_EXISTING;
    HANDLE file = CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        const DWORD code = GetLastError();
        // A folder cannot be opened as a file at all: say so rather than "access is denied".
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        const bool folder = code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                            (attributes & FILE_ATTRIBUTE_DIRECTORY);
        error = folder ? CString("it is a folder, not a file") : SystemErrorText(code);
        return false;
    }
    FileStatus status;
    DWORD code = NO_ERROR;
    const bool known = StatusOfHandle(file, status, code);
    if (!known || status.kind != FileKind::Regular)
    {
        error = known ? CString(NotRegularReason(file, status)) : SystemErrorText(code);
        CloseHandle(file);
        return false;
    }
    if ((openFlags & CFile::modeCreate) && !SetEndOfFile(file))
    {
        Fail(error);
        CloseHandle(file);
        return false;
    }
    handle = reinterpret_cast<Handle>(file);
    return true;
}

bool CreateNew(const char* path, unsigned permissions, Handle& handle, bool& existed,
               CString& error)
{
    // A new file made read-only still gives this handle the write access it asked for.
    const DWORD attributes = (permissions & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        const DWORD code = GetLastError();
        existed = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        return Fail(error, code);
    }
    existed = false;
    handle = reinterpret_cast<Handle>(file);
    return true;
}

bool Read(Handle handle, void* buffer, UINT count, UINT& done, CString& error)
{
    DWORD n = 0;
    const bool ok = ReadFile(ToHandle(handle), buffer, count, &n, nullptr);
    done = n;
    // Some files report their end as an error.
    return ok || GetLastError() == ERROR_HANDLE_EOF || Fail(error);
}

bool Write(Handle handle, const void* buffer, UINT count, UINT& done, CString& error)
{
    DWORD n = 0;
    if (!WriteFile(ToHandle(handle), buffer, count, &n, nullptr) || n == 0)
        return Fail(error);
    done = n;
    return true;
}

void StartWriteBack(Handle /*handle*/, ULONGLONG& /*unsubmitted*/, UINT /*written*/)
{
    // Windows starts writing back on its own; there is no call to hint it.
}

bool Seek(Handle handle, ULONGLONG position, CString& error)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(ToHandle(handle), to, nullptr, FILE_BEGIN) || Fail(error);
}

bool GetLength(Handle handle, ULONGLONG& length, CString& error)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(ToHandle(handle), &size))
        return Fail(error);
    length = static_cast<ULONGLONG>(size.QuadPart);
    return true;
}

bool GetStatus(Handle handle, FileStatus& status, CString& error)
{
    DWORD code = NO_ERROR;
    return StatusOfHandle(ToHandle(handle), status, code) || Fail(error, code);
}

bool Flush(Handle handle, CString& error)
{
    // ERROR_INVALID_FUNCTION: a file system with nothing to flush.
    return FlushFileBuffers(ToHandle(handle)) || GetLastError() == ERROR_INVALID_FUNCTION ||
           Fail(error);
}

bool Close(Handle handle, CString& error)
{
    return CloseHandle(ToHandle(handle)) || Fail(error);
}

bool Rename(const char* from, const char* to, bool replace, CString& error)
{
    // Without MOVEFILE_REPLACE_EXISTING the rename fails when `to` exists, atomically.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), flags) || Fail(error);
}

bool AvailableSpace(const CString& folder, ULONGLONG& bytes, CString& error)
{
    // The caller's quota counts: the bytes free to this user, not to the volume.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(SystemPath(folder.IsEmpty() ? "." : folder.c_str()).c_str(),
                             &available, nullptr, nullptr))
        return Fail(error);
    bytes = available.QuadPart;
    return true;
}

bool Remove(const char* path, CString& error)
{
    const std::wstring wide = SystemPath(path);
    if (DeleteFileW(wide.c_str()))
        return true;
    // A read-only file refuses deletion; removing a name never depended on the file's own
    // permissions on POSIX either (a read-only output's temporary is removed so).
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (code != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(error, code);
    if (SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
        DeleteFileW(wide.c_str()))
        return true;
    const DWORD retryCode = GetLastError();
    SetFileAttributesW(wide.c_str(), attributes);
    return Fail(error, retryCode);
}

bool Stat(const char* path, FileStatus& status, CString& error)
{
    const std::wstring wide = SystemPath(path);
    if (IsDevicePath(FullPath(wide)))
    {
        status = FileStatus{};
        status.kind = FileKind::Other;
        return true;
    }
    // No data access: never refused by how others share the file. Backup semantics: a folder
    // opens too. Links are followed, as the open that may follow would.
    HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD openCode = file == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
    // The attributes of the name itself: a link is not followed here.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool link =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE)
    {
        status = FileStatus{};
        status.link = link;
        return openCode == ERROR_FILE_NOT_FOUND || openCode == ERROR_PATH_NOT_FOUND ||
               Fail(error, openCode);
    }
    DWORD code = NO_ERROR;
    const bool ok = StatusOfHandle(file, status, code);
    CloseHandle(file);
    status.link = link;
    return ok || Fail(error, code);
}

bool SyncFolderOf(const char* /*path*/, CString& /*error*/)
{
    // Names are durable at once.
    return true;
}
} // namespace os

ReplaceResult CDiskFileSystem::ReplaceOnly(const char* from, const char* to, const FileId& expected,
                                           CString& asidePath)
{
    // The file at `to` is checked and stepped aside through one handle, so the file moved is the
    // one checked, and a file at any other name is never touched. A link moves itself, as a
    // rename moves it, but is known by the file it leads to, as Stat knows it.
    asidePath.Empty();
    const auto failed = [this](DWORD code)
    {
        SetError(SystemErrorText(code));
        return ReplaceResult::Failed;
    };
    const std::wstring wide = SystemPath(to);
    constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const std::unique_ptr<void, decltype(&CloseHandle)> handle(
        CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
        &CloseHandle);
    if (handle.get() == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    FileStatus status;
    DWORD code = NO_ERROR;
    if (!StatusOfHandle(handle.get(), status, code))
        return failed(code);
    if (IsLink(handle.get()) && !Stat(to, status))
        return ReplaceResult::Failed;
    if (status.kind != FileKind::Regular || status.id != expected)
        return ReplaceResult::Other;
    CString aside;
    if (!CreatePlaceholder(to, aside))
        return ReplaceResult::Failed;
    // Onto our own placeholder; then the new file takes the free name, never replacing.
    if (!RenameHandle(handle.get(), aside, true))
    {
        code = GetLastError();
        Remove(aside);
        return failed(code);
    }
    if (MoveFileExW(SystemPath(from).c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH))
    {
        asidePath = aside;
        return ReplaceResult::Replaced;
    }
    code = GetLastError();
    // Back to its name, unless a file took the name meanwhile.
    if (!RenameHandle(handle.get(), to, false))
        asidePath = aside;
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return ReplaceResult::Other;
    return failed(code);
}

void SplitPath(const CString& path, CString& folder, CString& name)
{
    const std::string& text = path.str();
    const std::size_t at = text.find_last_of("/\\:");
    const int cut = at == std::string::npos ? 0 : static_cast<int>(at) + 1;
    folder = path.Left(cut);
    name = path.Mid(cut);
}

CString CutFileName(const CString& name, int limit)
{
    const std::string& text = name.str();
    std::size_t end = 0;
    int used = 0;
    while (end < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[end]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const int needed = length == 4 ? 2 : 1; // beyond U+FFFF: a surrogate pair
        if (used + needed > limit || end + length > text.size())
            break;
        used += needed;
        end += length;
    }
    return name.Left(static_cast<int>(end));
}
