// zorv.exe run as Windows runs programs: a UTF-16 command line, drive-letter paths,
// case-insensitive names, hard links, the read-only attribute, several at once.

#include "platform/core/text_win32.h"
#include "support/cli_cases.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <windows.h>

namespace fs = std::filesystem;

namespace
{
/// zorv.exe, which the build puts beside the tests.
std::wstring ZorvExe()
{
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return (fs::path(self).parent_path() / L"zorv.exe").wstring();
}

/// `argument` as the C runtime's parser reads it back: quoted, with backslashes doubled only
/// where a quote follows them.
std::wstring Quoted(const std::wstring& argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t ch : argument)
    {
        if (ch == L'\\')
        {
            ++backslashes;
            continue;
        }
        out.append(ch == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += ch;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

/// A running zorv.exe with `arguments`, its stdout and stderr on one pipe.
class CZorvProcess
{
public:
    explicit CZorvProcess(const std::vector<std::wstring>& arguments, DWORD flags = 0)
    {
        const std::wstring exe = ZorvExe();
        std::wstring commandLine = Quoted(exe);
        for (const std::wstring& argument : arguments)
            commandLine += L" " + Quoted(argument);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write = nullptr;
        if (!CreatePipe(&m_read, &write, &inherit, 0))
            return;
        SetHandleInformation(m_read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = write;
        startup.hStdError = write;
        m_started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                   nullptr, nullptr, &startup, &m_info);
        CloseHandle(write);
    }
    ~CZorvProcess()
    {
        if (m_started)
        {
            CloseHandle(m_info.hProcess);
            CloseHandle(m_info.hThread);
        }
        if (m_read)
            CloseHandle(m_read);
    }
    CZorvProcess(const CZorvProcess&) = delete;
    CZorvProcess& operator=(const CZorvProcess&) = delete;

    bool Started() const { return m_started; }
    DWORD Id() const { return m_info.dwProcessId; }
    HANDLE Handle() const { return m_info.hProcess; }

    /// Waits for the end; the output and the exit status (-1 when it never started).
    CliRun Finish()
    {
        CliRun run{-1, {}};
        if (!m_started)
            return run;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(m_read, buffer, sizeof buffer, &n, nullptr) && n)
            run.out.append(buffer, n);
        WaitForSingleObject(m_info.hProcess, INFINITE);
        DWORD status = 0;
        GetExitCodeProcess(m_info.hProcess, &status);
        run.status = static_cast<int>(status);
        return run;
    }

private:
    PROCESS_INFORMATION m_info{};
    HANDLE m_read = nullptr;
    BOOL m_started = FALSE;
};

CliRun Zorv(const std::vector<std::wstring>& arguments)
{
    return CZorvProcess(arguments).Finish();
}

std::vector<std::wstring> Wide(const std::vector<std::string>& arguments)
{
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments)
        wide.push_back(Utf16FromUtf8(argument));
    return wide;
}

/// The run with its lines ending in "\n", as the shared cases write them (the C runtime's text
/// mode writes "\r\n").
CliRun WithUnixLines(CliRun run)
{
    std::string out;
    for (std::size_t i = 0; i < run.out.size(); ++i)
        if (!(run.out[i] == '\r' && i + 1 < run.out.size() && run.out[i + 1] == '\n'))
            out += run.out[i];
    run.out = out;
    return run;
}

/// zorv.exe with arguments in UTF-8, as the shared cases give them.
CliRun ZorvWith(const std::vector<std::string>& arguments)
{
    return WithUnixLines(Zorv(Wide(arguments)));
}

std::vector<CliRun> ZorvTogether(const std::vector<std::vector<std::string>>& commands)
{
    std::vector<std::unique_ptr<CZorvProcess>> processes;
    for (const auto& arguments : commands)
        processes.push_back(std::make_unique<CZorvProcess>(Wide(arguments)));
    std::vector<CliRun> runs;
    for (const auto& process : processes)
        runs.push_back(WithUnixLines(process->Finish()));
    return runs;
}

std::string Utf8Text(const fs::path& path)
{
    return Utf8(path).str();
}

} // namespace

TEST(WindowsCli, RealImagesUnderNonAsciiNamesRoundTrip)
{
    REQUIRE_TESTDATA(dataDir);
    ScratchDir dir;
    // Latin, CJK, and a character beyond U+FFFF: each reaches the files and the output intact.
    const fs::path folder = dir / L"\u00c4rger \u65e5\u672c";
    fs::create_directory(folder);
    for (const char* name : REAL_IMAGES)
    {
        SCOPED_TRACE(name);
        const fs::path image = folder / (L"\U0001F600 " + fs::path(name).wstring());
        fs::copy_file(dataDir / name, image);
        CliRun run = Zorv({L"compress", L"--verify", image.wstring()});
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(
            run.out.find(Utf8Text(image) + ": " + std::to_string(fs::file_size(image)) + " -> "),
            std::string::npos)
            << run.out;
        // Standard error is a pipe, not a console: no progress line.
        EXPECT_EQ(run.out.find("\x1b["), std::string::npos) << run.out;

        const fs::path original = image.wstring() + L".orig";
        fs::rename(image, original);
        run = Zorv({L"decompress", L"-q", image.wstring() + L".mode"});
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(ReadAll(image) == ReadAll(original));
    }
}

TEST(WindowsCli, TheChecksumFileNamesTheImageWithoutItsFolder)
{
    // sha1sum -c, run in the pair's folder, needs the name alone, not the path to it.
    ScratchDir dir;
    WriteAll(dir / "x.bin", MakeSector(SECTOR_MODE1, 150, Bytes(2048, 3)));
    const CliRun run = Zorv({L"compress", L"-q", dir.path().wstring() + L"\\x.bin"});
    ASSERT_EQ(run.status, 0) << run.out;
    const Bytes sidecar = ReadAll(dir / "x.bin.sha1");
    const std::string line(sidecar.begin(), sidecar.end());
    EXPECT_EQ(line.size(), 40u + 2 + 5 + 1) << line;
    EXPECT_EQ(line.substr(40), "  x.bin\n") << line;
}

TEST(WindowsCli, UsageErrorsExitWithTwo)
{
    ExpectUsageErrors(ZorvWith);
}

TEST(WindowsCli, FileErrorsNameTheFileAndExitWithOne)
{
    ExpectFileErrors(ZorvWith);
}

TEST(WindowsCli, NeverWritesAFileItReadsOrCannotReplaceWhole)
{
    ExpectNoFileReadIsWritten(ZorvWith);
}

TEST(WindowsCli, ADeviceIsRefusedAsAnInput)
{
    const CliRun run = Zorv({L"compress", L"NUL"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("zorv: NUL: it is a device"), std::string::npos) << run.out;
}

TEST(WindowsCli, ConcurrentJobsOnOneImageEachSucceedWithAWholePairOrFail)
{
    ExpectConcurrentJobsLeaveAWholePair(ZorvWith, ZorvTogether, 8);
}
