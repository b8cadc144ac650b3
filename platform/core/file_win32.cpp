#include "platform/core/file.h"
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
HANDLE ToHandle(std::intptr_t handle)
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
    const std::wstring path = SystemPath(fileName);
    if (IsDevicePath(FullPath(path)))
    {
        m_strError = DEVICE_REASON;
        return FALSE;
    }
    DWORD access = GENERIC_READ;
    if (openFlags & modeReadWrite)
        access = GENERIC_READ | GENERIC_WRITE;
    else if (openFlags & modeWrite)
        access = GENERIC_WRITE;
    const DWORD share = access == GENERIC_READ ? FILE_SHARE_READ : 0;
    // Never truncated here: only after the check that it is a regular file.
    const DWORD disposition = (openFlags & modeCreate) ? OPEN_ALWAYS : OPEN_EXISTING;
    HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        // A folder cannot be opened as a file at all: say so rather than "access is denied".
        const DWORD attributes = GetFileAttributesW(path.c_str());
        const bool folder = error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                            (attributes & FILE_ATTRIBUTE_DIRECTORY);
        m_strError = folder ? CString("it is a folder, not a file") : SystemErrorText(error);
        return FALSE;
    }
    FileStatus status;
    DWORD error = NO_ERROR;
    const bool known = StatusOfHandle(handle, status, error);
    if (!known || status.kind != FileKind::Regular)
    {
        m_strError = known ? CString(NotRegularReason(handle, status)) : SystemErrorText(error);
        CloseHandle(handle);
        return FALSE;
    }
    if ((openFlags & modeCreate) && !SetEndOfFile(handle))
    {
        m_strError = SystemErrorText(GetLastError());
        CloseHandle(handle);
        return FALSE;
    }
    m_hFile = reinterpret_cast<std::intptr_t>(handle);
    SetOpen(fileName);
    return TRUE;
}

BOOL CFile::CreateNew(const char* fileName, unsigned permissions, bool& existed)
{
    if (m_bOpen)
        Close();
    // A new file made read-only still gives this handle the write access it asked for.
    const DWORD attributes = (permissions & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE handle = CreateFileW(SystemPath(fileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, CREATE_NEW, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        existed = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        m_strError = SystemErrorText(error);
        return FALSE;
    }
    existed = false;
    m_hFile = reinterpret_cast<std::intptr_t>(handle);
    SetOpen(fileName);
    return TRUE;
}

UINT CFile::Read(void* buffer, UINT count)
{
    auto* out = static_cast<char*>(buffer);
    UINT done = 0;
    while (done < count)
    {
        DWORD n = 0;
        if (!ReadFile(ToHandle(m_hFile), out + done, count - done, &n, nullptr))
        {
            const DWORD error = GetLastError();
            if (error != ERROR_HANDLE_EOF)
                SetFailed(SystemErrorText(error));
            break;
        }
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
    while (done < count)
    {
        DWORD n = 0;
        if (!WriteFile(ToHandle(m_hFile), in + done, count - done, &n, nullptr) || n == 0)
        {
            SetFailed(SystemErrorText(GetLastError()));
            return FALSE;
        }
        done += n;
    }
    return TRUE;
}

void CFile::SeekToBegin()
{
    if (!SetFilePointerEx(ToHandle(m_hFile), LARGE_INTEGER{}, nullptr, FILE_BEGIN))
        SetFailed(SystemErrorText(GetLastError()));
}

bool CFile::Seek(ULONGLONG position)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    if (SetFilePointerEx(ToHandle(m_hFile), to, nullptr, FILE_BEGIN))
        return true;
    SetFailed(SystemErrorText(GetLastError()));
    return false;
}

bool CFile::GetLength64(ULONGLONG& length)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(ToHandle(m_hFile), &size))
    {
        SetFailed(SystemErrorText(GetLastError()));
        return false;
    }
    length = static_cast<ULONGLONG>(size.QuadPart);
    return true;
}

bool CFile::GetStatus(FileStatus& status)
{
    DWORD error = NO_ERROR;
    if (!StatusOfHandle(ToHandle(m_hFile), status, error))
    {
        SetFailed(SystemErrorText(error));
        return false;
    }
    return true;
}

BOOL CFile::Flush()
{
    // ERROR_INVALID_FUNCTION: a file system with nothing to flush.
    if (!FlushFileBuffers(ToHandle(m_hFile)) && GetLastError() != ERROR_INVALID_FUNCTION)
    {
        SetFailed(SystemErrorText(GetLastError()));
        return FALSE;
    }
    return TRUE;
}

BOOL CFile::Close()
{
    if (!m_bOpen)
        return TRUE;
    const BOOL closed = CloseHandle(ToHandle(m_hFile));
    m_hFile = -1;
    SetClosed();
    if (!closed)
    {
        SetFailed(SystemErrorText(GetLastError()));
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
        // Without MOVEFILE_REPLACE_EXISTING the rename fails when `to` exists, atomically.
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        return Check(MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), flags));
    }

    ReplaceResult ReplaceOnly(const char* from, const char* to, const FileId& expected,
                              CString& asidePath) override
    {
        // The file at `to` is checked and stepped aside through one handle, so the file moved is
        // the one checked, and a file at any other name is never touched. A link moves itself,
        // as a rename moves it, but is known by the file it leads to, as Stat knows it.
        asidePath.Empty();
        const std::wstring wide = SystemPath(to);
        constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        const std::unique_ptr<void, decltype(&CloseHandle)> handle(
            CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
            &CloseHandle);
        if (handle.get() == INVALID_HANDLE_VALUE)
            return Failed();
        FileStatus status;
        DWORD error = NO_ERROR;
        if (!StatusOfHandle(handle.get(), status, error))
            return Failed(error);
        if (IsLink(handle.get()) && !Stat(to, status))
            return ReplaceResult::Failed;
        if (status.kind != FileKind::Regular || status.id != expected)
            return ReplaceResult::Other;
        CString aside;
        auto placeholder = NewFile();
        if (!CreateTemporary(*placeholder, to, 0600, aside))
            return ReplaceResult::Failed;
        placeholder->Close();
        // Onto our own placeholder; then the new file takes the free name, never replacing.
        if (!RenameHandle(handle.get(), aside, true))
        {
            error = GetLastError();
            Remove(aside);
            return Failed(error);
        }
        if (MoveFileExW(SystemPath(from).c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH))
        {
            asidePath = aside;
            return ReplaceResult::Replaced;
        }
        error = GetLastError();
        // Back to its name, unless a file took the name meanwhile.
        if (!RenameHandle(handle.get(), to, false))
            asidePath = aside;
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return ReplaceResult::Other;
        return Failed(error);
    }

    bool Remove(const char* path) override
    {
        const std::wstring wide = SystemPath(path);
        if (DeleteFileW(wide.c_str()))
            return true;
        // A read-only file refuses deletion; removing a name never depended on the file's
        // own permissions on POSIX either (a read-only output's temporary is removed so).
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
            !(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Check(false, error);
        if (SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
            DeleteFileW(wide.c_str()))
            return true;
        const DWORD retryError = GetLastError();
        SetFileAttributesW(wide.c_str(), attributes);
        return Check(false, retryError);
    }

    bool GetAvailableSpace(const char* path, ULONGLONG& bytes) override
    {
        CString folder, name;
        SplitPath(path, folder, name);
        // The caller's quota counts: the bytes free to this user, not to the volume.
        ULARGE_INTEGER available{};
        if (!Check(GetDiskFreeSpaceExW(SystemPath(folder.IsEmpty() ? "." : folder.c_str()).c_str(),
                                       &available, nullptr, nullptr)))
            return false;
        bytes = available.QuadPart;
        return true;
    }

    bool Stat(const char* path, FileStatus& status) override
    {
        const std::wstring wide = SystemPath(path);
        if (IsDevicePath(FullPath(wide)))
        {
            status = FileStatus{};
            status.kind = FileKind::Other;
            return true;
        }
        // No data access: never refused by how others share the file. Backup semantics: a
        // folder opens too. Links are followed, as the open that may follow would.
        HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        const DWORD openError = handle == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
        // The attributes of the name itself: a link is not followed here.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        const bool link =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (handle == INVALID_HANDLE_VALUE)
        {
            status = FileStatus{};
            status.link = link;
            return openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND ||
                   Check(false, openError);
        }
        DWORD error = NO_ERROR;
        const bool ok = StatusOfHandle(handle, status, error);
        CloseHandle(handle);
        status.link = link;
        return ok || Check(false, error);
    }

private:
    static bool IsLink(HANDLE handle)
    {
        FILE_ATTRIBUTE_TAG_INFO tag;
        return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
               (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    ReplaceResult Failed(DWORD error = NO_ERROR)
    {
        Check(FALSE, error);
        return ReplaceResult::Failed;
    }
    bool Check(BOOL ok, DWORD error = NO_ERROR)
    {
        if (!ok)
            SetError(SystemErrorText(error == NO_ERROR ? GetLastError() : error));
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
