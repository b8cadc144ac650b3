// The program's entry point: the application object, constructed statically by the program,
// takes over from here.

#include "platform/ui/window.h"

int main(int argc, char** argv)
{
    return AfxWinMain(argc, argv);
}
