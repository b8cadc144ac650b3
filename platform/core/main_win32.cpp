// The console program's entry point on Windows (linked with -municode): the arguments arrive in
// UTF-16 and are converted once to UTF-8, the form every name keeps inside the program, and the
// console shows the program's UTF-8 output as such until it returns.

#include "platform/core/process.h"
#include "platform/core/text_win32.h"

#include <string>
#include <vector>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Utf8FromUtf16(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    // The console's code page belongs to the console, which outlives the program: put it back.
    const UINT codePage = GetConsoleOutputCP();
    if (codePage)
        SetConsoleOutputCP(CP_UTF8);
    const int status = ConsoleMain(argc, pointers.data());
    if (codePage)
        SetConsoleOutputCP(codePage);
    return status;
}
