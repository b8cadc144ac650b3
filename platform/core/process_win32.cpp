#include "platform/core/process.h"

#include <io.h>
#include <windows.h>

namespace
{
void (*g_onInterrupt)() = nullptr;

/// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event)
    {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_onInterrupt();
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // The system ends the process as soon as this returns: wait instead, while the program
        // abandons its job and exits, which ends this thread too.
        g_onInterrupt();
        Sleep(INFINITE);
        return TRUE;
    default:
        // Log-off and shut-down reach every console program, a service's too: not ours to act
        // on (a user's own console is closed, which comes as the event above).
        return FALSE;
    }
}
} // namespace

void InstallInterruptHandler(void (*onInterrupt)())
{
    // A console that ignores Ctrl-C (a process started so) passes no Ctrl-C to handlers either.
    if (onInterrupt)
        g_onInterrupt = onInterrupt;
    SetConsoleCtrlHandler(OnConsoleEvent, onInterrupt ? TRUE : FALSE);
}

bool IsTerminal(std::FILE* stream)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}
