#pragma once

// What a console program needs from the system besides files: its arguments in UTF-8, whether
// a stream is a terminal, and word of Ctrl-C. One implementation per system (process_*.cpp,
// and the entry point in main_*.cpp), chosen by CMake.

#include <cstdio>

/// The console program's own main(), with its arguments in UTF-8 on every system. The entry
/// point in the zorv_platform_main library calls it.
int ConsoleMain(int argc, char** argv);

/// Calls `onInterrupt` when the user asks the program to stop: Ctrl-C, SIGTERM and SIGHUP on
/// POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows. It runs in a signal handler or
/// on a thread of its own, so it may only set a lock-free atomic flag. A signal the program was
/// started to ignore (nohup's SIGHUP) stays ignored; those it handles are unblocked, and one
/// already pending arrives at once. On Windows a closed console ends the process once the
/// program has returned from ConsoleMain (or after the few seconds the system allows), so that
/// it can still remove what it had begun. Null gives the signals back to their default action
/// (for a library that handles them itself only where nobody else does).
void InstallInterruptHandler(void (*onInterrupt)());

/// True when `stream` is a terminal that can show a progress line redrawn in place. On Windows
/// the console is asked to interpret the VT erase escapes; a console that cannot is no terminal.
bool IsTerminal(std::FILE* stream);
