// `zorv mount` where the build has no FUSE (every system but Linux).

#include "cli/mount.h"

#include <cstdio>

int RunMount(const std::vector<CString>&, const CommandOptions&, IOperationObserver&)
{
    std::fputs("zorv: mount: not available on this system (it needs FUSE, on Linux)\n", stderr);
    return 1;
}
