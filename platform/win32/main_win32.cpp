// The program's entry point on Windows: a GUI program (-mwindows) whose arguments arrive in
// UTF-16 (-municode) and are converted once to UTF-8, the form every name keeps inside the
// program. The application object, constructed statically by the program, takes over.

#include "platform/core/text_win32.h"
#include "platform/ui/window.h"

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Utf8FromUtf16(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return AfxWinMain(argc, pointers.data());
}
