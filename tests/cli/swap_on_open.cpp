// Preloaded into `zorv` by the mount's tests: right after the file ZORV_SWAP_PATH names is first
// opened, the file ZORV_SWAP_WITH takes its name, as another program racing the opener could.
// Whatever opens the path again finds the other file; the first handle keeps the first.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>

namespace
{
std::atomic<bool> swapped{false};

int SwapAfter(const char* path, int fd)
{
    const char* target = std::getenv("ZORV_SWAP_PATH");
    const char* with = std::getenv("ZORV_SWAP_WITH");
    if (fd >= 0 && target && with && std::strcmp(path, target) == 0 && !swapped.exchange(true))
        std::rename(with, target);
    return fd;
}

using OpenFunction = int (*)(const char*, int, ...);
} // namespace

// On 64-bit Linux the program opens its files with open(); the test checks that the swap took
// place, so a build that opens them by another name fails it rather than passing unseen.
extern "C" int open(const char* path, int flags, ...)
{
    static const auto next = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
    // The mode argument is there only when a file may be created.
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return SwapAfter(path, next(path, flags, mode));
}
