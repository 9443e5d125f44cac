// The application object without a screen, for the shell's own tests.

#include "ObsManager.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ObsManager app(argc, argv);
    return RUN_ALL_TESTS();
}
