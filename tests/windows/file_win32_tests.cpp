// The Windows file backend against the contract the engine relies on: files known by volume and
// index, renames that replace only when asked, a replace that moves only the file it checked, the
// read-only attribute as missing write bits, only regular files as inputs, UTF-8 names that reach
// the system as the same UTF-16 names, and sharing that keeps an input still and an output private.

#include "platform/core/file.h"
#include "platform/core/text_win32.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace
{
fs::path FromUtf8(const CString& text)
{
    return fs::path(Utf16FromUtf8(text.str()));
}

FileStatus StatOf(const fs::path& path)
{
    FileStatus status;
    EXPECT_TRUE(CFileSystem::Disk().Stat(Utf8(path), status))
        << CFileSystem::Disk().GetErrorText().c_str();
    return status;
}

/// Opens `path` from outside the program, as another program would; true when it could.
bool OpenFromOutside(const fs::path& path, DWORD access,
                     DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
{
    HANDLE handle =
        CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}
} // namespace

TEST(WindowsFiles, EveryNameOfAFileGivesOneIdentity)
{
    ScratchDir dir;
    WriteAll(dir / "a.bin", Bytes(10, 1));
    WriteAll(dir / "other.bin", Bytes(10, 1));
    ASSERT_TRUE(CreateHardLinkW((dir / "link.bin").c_str(), (dir / "a.bin").c_str(), nullptr));
    const FileStatus original = StatOf(dir / "a.bin");
    ASSERT_EQ(original.kind, FileKind::Regular);

    CFile file;
    ASSERT_TRUE(file.Open(Utf8(dir / "a.bin"), CFile::modeRead)) << file.GetErrorText().c_str();
    FileStatus open;
    ASSERT_TRUE(file.GetStatus(open)) << file.GetErrorText().c_str();
    EXPECT_EQ(open.id, original.id);

    // File names are case-insensitive, and both separators lead to the same file.
    const CString folder = Utf8(dir.path());
    for (const CString& alias :
         {Utf8(dir / "link.bin"), Utf8(dir / "A.BIN"), folder + "/a.bin", folder + "\\.\\a.bin"})
    {
        SCOPED_TRACE(alias.c_str());
        FileStatus status;
        ASSERT_TRUE(CFileSystem::Disk().Stat(alias, status));
        EXPECT_EQ(status.kind, FileKind::Regular);
        EXPECT_EQ(status.id, original.id);
    }
    EXPECT_NE(StatOf(dir / "other.bin").id, original.id);
}

TEST(WindowsFiles, RenameReplacesOnlyWhenAsked)
{
    ScratchDir dir;
    WriteAll(dir / "from", Bytes{1});
    WriteAll(dir / "to", Bytes{2});
    CFileSystem& disk = CFileSystem::Disk();

    EXPECT_FALSE(disk.Rename(Utf8(dir / "from"), Utf8(dir / "to"), false));
    EXPECT_FALSE(disk.GetErrorText().IsEmpty());
    EXPECT_EQ(ReadAll(dir / "from"), Bytes{1});
    EXPECT_EQ(ReadAll(dir / "to"), Bytes{2});
    // Another case of the same name is the same file.
    EXPECT_FALSE(disk.Rename(Utf8(dir / "from"), Utf8(dir / "TO"), false));

    ASSERT_TRUE(disk.Rename(Utf8(dir / "from"), Utf8(dir / "new"), false))
        << disk.GetErrorText().c_str();
    EXPECT_EQ(ReadAll(dir / "new"), Bytes{1});
    ASSERT_TRUE(disk.Rename(Utf8(dir / "new"), Utf8(dir / "to"), true))
        << disk.GetErrorText().c_str();
    EXPECT_EQ(ReadAll(dir / "to"), Bytes{1});
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(WindowsFiles, ReplaceOnlyStepsTheCheckedFileAsideThroughItsHandle)
{
    const struct
    {
        const char* name;
        bool expectedAtName;
        DWORD otherShare; ///< how another program holds the file at the name open; 0: not open
        ReplaceResult result;
    } cases[] = {
        {"the expected file", true, 0, ReplaceResult::Replaced},
        {"the expected file, open to others", true,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, ReplaceResult::Replaced},
        {"another file", false, 0, ReplaceResult::Other},
        // Neither renamed nor deleted while another program holds it so.
        {"the expected file, open without delete sharing", true, FILE_SHARE_READ | FILE_SHARE_WRITE,
         ReplaceResult::Failed},
    };
    CFileSystem& disk = CFileSystem::Disk();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path from = dir / "new", to = dir / "name";
        WriteAll(from, Bytes{'N'});
        WriteAll(to, Bytes{'E'});
        WriteAll(dir / "elsewhere", Bytes{'X'});
        const FileId expected = StatOf(c.expectedAtName ? to : dir / "elsewhere").id;
        HANDLE other = INVALID_HANDLE_VALUE;
        if (c.otherShare)
        {
            other = CreateFileW(to.c_str(), GENERIC_READ, c.otherShare, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(other, INVALID_HANDLE_VALUE);
        }
        CString aside;
        const ReplaceResult result = disk.ReplaceOnly(Utf8(from), Utf8(to), expected, aside);
        if (other != INVALID_HANDLE_VALUE)
            CloseHandle(other);
        ASSERT_EQ(result, c.result) << disk.GetErrorText().c_str();
        std::vector<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().wstring());
        if (result != ReplaceResult::Replaced)
        {
            EXPECT_TRUE(aside.IsEmpty()) << aside.c_str();
            EXPECT_EQ(ReadAll(from), Bytes{'N'});
            EXPECT_EQ(ReadAll(to), Bytes{'E'});
            EXPECT_EQ(names.size(), 3u) << "no placeholder is left";
            if (result == ReplaceResult::Failed)
                EXPECT_FALSE(disk.GetErrorText().IsEmpty());
            continue;
        }
        // The new file took the free name; the replaced one waits beside it under a new name.
        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(ReadAll(to), Bytes{'N'});
        const fs::path aside16 = FromUtf8(aside);
        EXPECT_EQ(aside16.parent_path(), dir.path());
        EXPECT_EQ(aside16.filename().wstring().substr(0, 5), L"name.");
        EXPECT_EQ(StatOf(aside16).id, expected);
        EXPECT_EQ(ReadAll(aside16), Bytes{'E'});
        EXPECT_EQ(names.size(), 3u);
    }
}

TEST(WindowsFiles, TheReadOnlyAttributeIsReadOnlyPermission)
{
    ScratchDir dir;
    const fs::path path = dir / "a.bin";
    WriteAll(path, Bytes(10, 1));
    EXPECT_EQ(StatOf(path).permissions, 0666u);
    EXPECT_FALSE(StatOf(path).IsReadOnly());

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(StatOf(path).permissions, 0444u);
    EXPECT_TRUE(StatOf(path).IsReadOnly());
    CFile file;
    ASSERT_TRUE(file.Open(Utf8(path), CFile::modeRead)) << file.GetErrorText().c_str();
    FileStatus open;
    ASSERT_TRUE(file.GetStatus(open));
    EXPECT_TRUE(open.IsReadOnly());
    file.Close();

    // An output of a read-only input is made read-only, yet written through its own handle,
    // and a temporary that is not kept can still be removed.
    CString tempPath;
    CFile temp;
    ASSERT_TRUE(CFileSystem::Disk().CreateTemporary(temp, Utf8(dir / "out"), 0444, tempPath))
        << CFileSystem::Disk().GetErrorText().c_str();
    EXPECT_TRUE(temp.Write("abc", 3)) << temp.GetErrorText().c_str();
    EXPECT_TRUE(temp.Flush()) << temp.GetErrorText().c_str();
    EXPECT_TRUE(temp.Close());
    EXPECT_TRUE(StatOf(FromUtf8(tempPath)).IsReadOnly());
    EXPECT_TRUE(CFileSystem::Disk().Remove(tempPath)) << CFileSystem::Disk().GetErrorText().c_str();
    EXPECT_FALSE(fs::exists(FromUtf8(tempPath)));
}

TEST(WindowsFiles, OnlyRegularFilesOpenAsInputs)
{
    ScratchDir dir;
    fs::create_directory(dir / "folder.bin");
    const struct
    {
        CString path;
        FileKind kind;
        const char* reason; ///< nullptr: the system's own words
    } cases[] = {
        {Utf8(dir / "folder.bin"), FileKind::Directory, "it is a folder"},
        {"NUL", FileKind::Other, "it is a device"},
        {"\\\\.\\C:", FileKind::Other, "it is a device"},
        {"//./PhysicalDrive0", FileKind::Other, "it is a device"},
        {"\\\\?\\GLOBALROOT\\Device\\CdRom0", FileKind::Other, "it is a device"},
        {Utf8(dir / "missing.bin"), FileKind::Missing, nullptr},
        {Utf8(dir / "no folder" / "missing.bin"), FileKind::Missing, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.c_str());
        FileStatus status;
        ASSERT_TRUE(CFileSystem::Disk().Stat(c.path, status))
            << CFileSystem::Disk().GetErrorText().c_str();
        EXPECT_EQ(status.kind, c.kind);
        CFile file;
        EXPECT_FALSE(file.Open(c.path, CFile::modeRead));
        EXPECT_FALSE(file.GetErrorText().IsEmpty());
        if (c.reason)
        {
            EXPECT_EQ(file.GetErrorText().Find(c.reason), 0) << file.GetErrorText().c_str();
            // Nor may it be created or truncated as a file.
            EXPECT_FALSE(file.Open(c.path, CFile::modeCreate | CFile::modeWrite));
        }
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder.bin"));
}

TEST(WindowsFiles, Utf8NamesReachTheSystemAsTheSameUtf16Names)
{
    // Latin, CJK, and a character beyond U+FFFF (a surrogate pair in UTF-16).
    const std::wstring wide = L"\u00c4rger \u65e5\u672c \U0001F600.bin";
    ScratchDir dir;
    CFile file;
    bool existed = false;
    ASSERT_TRUE(file.CreateNew(Utf8(dir / wide), 0666, existed)) << file.GetErrorText().c_str();
    ASSERT_TRUE(file.Write("xyz", 3));
    file.Close();
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().wstring());
    EXPECT_EQ(names, std::vector<std::wstring>{wide});
    ASSERT_TRUE(file.Open(Utf8(dir / wide), CFile::modeRead)) << file.GetErrorText().c_str();
    EXPECT_EQ(file.GetFilePath(), Utf8(dir / wide));
}

TEST(WindowsFiles, NamesConvertBetweenUtf8AndUtf16BothWays)
{
    const struct
    {
        const char* name;
        std::string utf8;
        std::wstring utf16;
    } cases[] = {
        {"ASCII", "disc.bin", L"disc.bin"},
        {"two bytes", "\xC3\x84", L"\u00c4"},
        {"three bytes", "\xE6\x97\xA5", L"\u65e5"},
        {"surrogate pair", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
        // Windows names may hold a surrogate alone; it keeps the three bytes of its value.
        {"lone high surrogate",
         "a\xED\xA0\xBD"
         "b",
         L"a\xD83D"
         L"b"},
        {"lone low surrogate at the end", "a\xED\xB8\x80", L"a\xDE00"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8);
    }
    // Bytes that start no valid sequence become U+FFFD, one each.
    const struct
    {
        const char* name;
        std::string utf8;
        std::wstring utf16;
    } invalid[] = {
        {"stray continuation", "a\x80z", L"a\xFFFDz"},
        {"overlong", "\xC0\xAF", L"\xFFFD\xFFFD"},
        {"cut short", "a\xE6\x97", L"a\xFFFD\xFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},
    };
    for (const auto& c : invalid)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
    }
}

TEST(WindowsFiles, TemporariesAreNewNamesBesideTheFinalOne)
{
    ScratchDir dir;
    const struct
    {
        const char* name;
        CString finalPath;
        std::size_t stemUnits; ///< how much of the final name the temporary keeps
    } cases[] = {
        {"backslashes", Utf8(dir / "x.bin"), 5},
        {"forward slashes", Utf8(dir.path()) + "/y.bin", 5},
        // A file name holds 255 UTF-16 units: NAME.XXXXXXXX.part keeps 241 of NAME.
        {"long name", Utf8(dir / std::string(250, 'n')), 241},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFile file;
        CString tempPath;
        ASSERT_TRUE(CFileSystem::Disk().CreateTemporary(file, c.finalPath, 0666, tempPath))
            << CFileSystem::Disk().GetErrorText().c_str();
        file.Close();
        const fs::path temp = FromUtf8(tempPath);
        EXPECT_EQ(temp.parent_path(), dir.path());
        const std::wstring name = temp.filename().wstring();
        const std::wstring finalName = FromUtf8(c.finalPath).filename();
        ASSERT_EQ(name.size(), c.stemUnits + 14) << tempPath.c_str();
        EXPECT_EQ(name.substr(0, c.stemUnits), finalName.substr(0, c.stemUnits));
        EXPECT_EQ(name.substr(name.size() - 5), L".part");
        EXPECT_TRUE(fs::is_regular_file(temp));
    }
}

TEST(WindowsFiles, PathsLongerThanTheClassicLimitWork)
{
    ScratchDir dir;
    // Made through the \\?\ form, which the system has always taken at any length.
    const fs::path folder = dir / std::string(200, 'f');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder.wstring()).c_str(), nullptr));
    const fs::path path = folder / (std::string(100, 'n') + ".bin");
    ASSERT_GT(path.wstring().size(), static_cast<std::size_t>(MAX_PATH));

    CFile file;
    bool existed = false;
    ASSERT_TRUE(file.CreateNew(Utf8(path), 0666, existed)) << file.GetErrorText().c_str();
    ASSERT_TRUE(file.Write("abc", 3));
    file.Close();
    ASSERT_TRUE(file.Open(Utf8(path), CFile::modeRead)) << file.GetErrorText().c_str();
    ULONGLONG length = 0;
    EXPECT_TRUE(file.GetLength64(length));
    EXPECT_EQ(length, 3u);
    file.Close();
    EXPECT_EQ(StatOf(path).kind, FileKind::Regular);
    CFileSystem& disk = CFileSystem::Disk();
    const CString renamed = Utf8(folder / (std::string(100, 'r') + ".bin"));
    ASSERT_TRUE(disk.Rename(Utf8(path), renamed, false)) << disk.GetErrorText().c_str();
    // The replaced file steps aside through its handle, under the long name too.
    ASSERT_TRUE(file.CreateNew(Utf8(path), 0666, existed)) << file.GetErrorText().c_str();
    file.Close();
    CString aside;
    ASSERT_EQ(disk.ReplaceOnly(Utf8(path), renamed, StatOf(FromUtf8(renamed)).id, aside),
              ReplaceResult::Replaced)
        << disk.GetErrorText().c_str();
    EXPECT_EQ(StatOf(FromUtf8(renamed)).size, 0u);
    EXPECT_EQ(StatOf(FromUtf8(aside)).size, 3u);
    EXPECT_TRUE(disk.Remove(aside)) << disk.GetErrorText().c_str();
    EXPECT_TRUE(disk.Remove(renamed)) << disk.GetErrorText().c_str();
    EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + folder.wstring()).c_str()));
}

TEST(WindowsFiles, SharingKeepsAnInputStillAndAnOutputPrivate)
{
    ScratchDir dir;
    const fs::path input = dir / "in.bin";
    WriteAll(input, Bytes(10, 1));
    {
        CFile file;
        ASSERT_TRUE(file.Open(Utf8(input), CFile::modeRead)) << file.GetErrorText().c_str();
        EXPECT_TRUE(OpenFromOutside(input, GENERIC_READ));
        EXPECT_FALSE(OpenFromOutside(input, GENERIC_WRITE));
        EXPECT_FALSE(DeleteFileW(input.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // A second job may read it too.
        CFile second;
        EXPECT_TRUE(second.Open(Utf8(input), CFile::modeRead)) << second.GetErrorText().c_str();
    }
    EXPECT_TRUE(OpenFromOutside(input, GENERIC_WRITE));

    CFile output;
    CString tempPath;
    ASSERT_TRUE(CFileSystem::Disk().CreateTemporary(output, Utf8(dir / "out"), 0666, tempPath));
    const fs::path temp = FromUtf8(tempPath);
    EXPECT_FALSE(OpenFromOutside(temp, GENERIC_READ));
    EXPECT_FALSE(OpenFromOutside(temp, DELETE));
    // Looking it up needs no data access, and is never refused.
    FileStatus status;
    ASSERT_TRUE(CFileSystem::Disk().Stat(tempPath, status))
        << CFileSystem::Disk().GetErrorText().c_str();
    EXPECT_EQ(status.kind, FileKind::Regular);
    output.Close();
    EXPECT_TRUE(OpenFromOutside(temp, GENERIC_READ));
}
