// The end of the session under a running program: a termination signal or a lost display.
// Either way every window gets WM_ENDSESSION (the main dialog abandons its job, removing its
// temporary files) and the process ends at once, without unwinding the event loops on the
// stack and without running static destructors under them.

#include "platform/qt/qt_backend.h"
#include "platform/ui/backend.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int WATCHED_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};

constinit bool g_watching = false;
constinit bool g_exitHookRegistered = false;
constinit int g_modalLoops = 0;
// The signal handler only writes the signal's number here; the event loop reads it.
constinit int g_signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int signo)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signo);
    // A full pipe means an end is pending already.
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void EndBySignal(int signo)
{
    zorv::ui::EndSession();
    // Die of the signal itself, so that whoever sent it sees what happened.
    std::signal(signo, SIG_DFL);
    std::raise(signo);
    _exit(128 + signo);
}

// The toolkit calls exit() when the display connection breaks, from inside the event loop:
// static destructors would then destroy what the loops on the stack still use. This hook is
// registered when the first dialog starts, after everything it reaches was constructed, so it
// runs before their destructors.
extern "C" void OnExit()
{
    if (g_modalLoops == 0)
        return; // the program has ended normally
    zorv::ui::EndSession();
    _exit(EXIT_FAILURE);
}
} // namespace

namespace zorv::ui
{
void qt::WatchSessionEnd()
{
    if (g_watching || pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_watching = true;
    auto* notifier =
        new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     []
                     {
                         unsigned char signo = 0;
                         if (read(g_signalPipe[0], &signo, 1) == 1)
                             EndBySignal(signo);
                     });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : WATCHED_SIGNALS)
    {
        // A signal ignored at start stays ignored (nohup).
        struct sigaction previous = {};
        if (sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signo, &action, nullptr);
    }
}

void qt::ModalLoopEntered()
{
    ++g_modalLoops;
    if (g_watching && !g_exitHookRegistered)
        g_exitHookRegistered = std::atexit(OnExit) == 0;
}

void qt::ModalLoopLeft()
{
    --g_modalLoops;
}
} // namespace zorv::ui
