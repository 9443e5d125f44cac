// Every main-window test process gets a private home, an X server of its own
// and the program's application object with its data folder prepared.

#include "ObsManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases needs no screen.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    quorvel::test::TempHome home;
    quorvel::test::XvfbServer display;
    int result = 0;
    {
        ObsManager app(argc, argv);
        app.initUserData();
        result = RUN_ALL_TESTS();
    }
    return result;
}
