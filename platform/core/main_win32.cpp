// The console program's entry point on Windows (linked with -municode): the arguments arrive in
// UTF-16 and are converted once to UTF-8, the form every name keeps inside the program, and the
// console shows the program's UTF-8 output as such until it returns.

#include "platform/core/process.h"
#include "platform/core/text_win32.h"

#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    CUtf8Arguments arguments(argc, argv);

    // The console's code page belongs to the console, which outlives the program: put it back.
    const UINT codePage = GetConsoleOutputCP();
    if (codePage)
        SetConsoleOutputCP(CP_UTF8);
    const int status = ConsoleMain(argc, arguments.Argv());
    if (codePage)
        SetConsoleOutputCP(codePage);
    return status;
}
