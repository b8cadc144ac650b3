// The Windows side of the console program's seam: Ctrl-C reaches the interrupt handler, and
// only a console counts as a terminal.

#include "platform/core/process.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

namespace
{
HANDLE g_interrupted = nullptr;
} // namespace

TEST(WindowsProcess, CtrlCReachesTheInterruptHandler)
{
    // A console of its own, so that the event reaches this process alone, with Ctrl-C handled
    // (a test run may inherit it ignored). A hang here is the failure; CTest's timeout ends it.
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
    g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InstallInterruptHandler([] { SetEvent(g_interrupted); });
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(g_interrupted, INFINITE), WAIT_OBJECT_0);
    // Handled: the process goes on.
    CloseHandle(g_interrupted);
}

TEST(WindowsProcess, FilesDevicesAndPipesAreNoTerminal)
{
    ScratchDir dir;
    std::FILE* file = _wfopen((dir / "out.txt").c_str(), L"w");
    // NUL is a character device, which the C runtime's _isatty calls a terminal.
    std::FILE* nul = _wfopen(L"NUL", L"w");
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    std::FILE* pipe = _fdopen(_open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY), "w");
    for (std::FILE* stream : {file, nul, pipe})
    {
        ASSERT_NE(stream, nullptr);
        EXPECT_FALSE(IsTerminal(stream));
        std::fclose(stream);
    }
    CloseHandle(read);
}
