#include "platform/core/process.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace
{
void (*g_onInterrupt)() = nullptr;

void OnSignal(int)
{
    g_onInterrupt();
}
} // namespace

void InstallInterruptHandler(void (*onInterrupt)())
{
    g_onInterrupt = onInterrupt;
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}
