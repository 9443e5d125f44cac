// Tests of how windows sit on a desktop: a private home, an X server of the
// test's own with a window manager (openbox), which places windows as a
// user's desktop does, and the program's application object.

#include "ObsManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    quorvel::test::TempHome home;
    quorvel::test::XvfbServer display(true);
    int result = 0;
    {
        ObsManager app(argc, argv);
        app.initUserData();
        result = RUN_ALL_TESTS();
    }
    return result;
}
