// The program's entry point: the application object, constructed statically by the program,
// takes over from here, on the Qt backend.

#include "platform/qt/qt_backend.h"
#include "platform/ui/window.h"

int main(int argc, char** argv)
{
    return AfxWinMain(zorv::ui::QtBackend(), argc, argv);
}
