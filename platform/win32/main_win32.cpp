// The program's entry point on Windows: a GUI program (-mwindows) whose arguments arrive in
// UTF-16 (-municode) and are converted once to UTF-8, the form every name keeps inside the
// program. The application object, constructed statically by the program, takes over, on the
// Win32 backend.

#include "platform/core/text_win32.h"
#include "platform/ui/window.h"
#include "platform/win32/win32_backend.h"

int wmain(int argc, wchar_t** argv)
{
    CUtf8Arguments arguments(argc, argv);
    return AfxWinMain(zorv::ui::Win32Backend(), argc, arguments.Argv());
}
