#include "platform/core/process.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace
{
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

void (*g_onInterrupt)() = nullptr;
/// The signals whose handler is ours: those the caller did not ignore.
sigset_t g_handled;

void OnSignal(int)
{
    g_onInterrupt();
}
} // namespace

void InstallInterruptHandler(void (*onInterrupt)())
{
    if (!onInterrupt)
    {
        struct sigaction defaults
        {
        };
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        for (int signal : INTERRUPTS)
            if (sigismember(&g_handled, signal) == 1)
                sigaction(signal, &defaults, nullptr);
        sigemptyset(&g_handled);
        return;
    }
    g_onInterrupt = onInterrupt;
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigemptyset(&g_handled);
    for (int signal : INTERRUPTS)
    {
        // A signal the caller ignores stays ignored (nohup's SIGHUP, a background job's SIGINT).
        struct sigaction previous
        {
        };
        if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        if (sigaction(signal, &action, nullptr) == 0)
            sigaddset(&g_handled, signal);
    }
    // A mask inherited from the caller must not hold back what the program now handles; one
    // already pending is delivered here.
    sigprocmask(SIG_UNBLOCK, &g_handled, nullptr);
}

bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}
