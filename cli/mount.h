#pragma once

// `zorv mount`: the images of pairs as read-only files, read through the pair reader without
// rebuilding them. A FUSE file system on Linux (mount.cpp); elsewhere the command only says it
// is not available (mount_none.cpp), chosen by CMake.

/// Runs `zorv mount` on the arguments after the command: [-f] [--check] [-q] PAIR.mode...
/// MOUNTPOINT. `quiet` carries a -q given before the command. The exit status: 0 once the
/// file system is unmounted (or, detached, once it is mounted), 1 when it cannot be mounted,
/// 2 for a usage error.
int RunMount(int argc, char** argv, bool quiet);
