// main() of the window's test programs: GoogleTest, with the window system started for the
// whole run on the backend whose test input the program links.

#include "platform/ui/test_input.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace
{
class WindowSystem : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char arg0[] = "zorv-gui-tests";
        static char* argv[] = {arg0, nullptr};
        AfxWinInit(UiInput::BackendUnderTest(), argc, argv);
    }
    void TearDown() override { AfxWinTerm(); }
};
} // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    // Qt wants a private runtime folder; CI has none.
    char runtimeDir[] = "/tmp/zorv-gui-tests-XXXXXX";
    if (!std::getenv("XDG_RUNTIME_DIR") && mkdtemp(runtimeDir))
        setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WindowSystem);
    return RUN_ALL_TESTS();
}
