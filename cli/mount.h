#pragma once

// `zorv mount`: the images of pairs and the members of archives as read-only files, read through
// the pair reader or the archive's extents without rebuilding them. A FUSE file system on Linux
// (mount.cpp); elsewhere the command only says it is not available (mount_none.cpp), chosen by
// CMake.

#include "cli/command_line.h"
#include "split/operations.h"

#include <vector>

/// Runs `zorv mount` on `paths` (PAIR.mode|NAME.zorv... MOUNTPOINT) with the options -f, --check
/// and -q. `observer` is asked before each step of the work before the mount (--check reads every
/// image and member); once mounted, the file system's own signal handling ends it. The exit status:
/// 0 once the file system is unmounted (or, detached, once it is mounted), 1 when it cannot be
/// mounted or the observer stopped it.
int RunMount(const std::vector<CString>& paths, const CommandOptions& options,
             IOperationObserver& observer);
