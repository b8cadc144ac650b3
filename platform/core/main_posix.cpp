// The console program's entry point: POSIX hands over the arguments as the user gave them.

#include "platform/core/process.h"

int main(int argc, char** argv)
{
    return ConsoleMain(argc, argv);
}
