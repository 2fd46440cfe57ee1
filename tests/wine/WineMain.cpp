// The GoogleTest main of the wine run. Started with "--other-program-editor" the executable is
// instead the other program of the focus tests: a window with an ordinary and a password EDIT
// control, which takes the foreground and moves its focus where the test posts it.
#include "platform/windows/shared/TestDesktop.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tolvin::test::desktop {
int runOtherProgramEditor();
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--other-program-editor") == 0)
        return tolvin::test::desktop::runOtherProgramEditor();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
