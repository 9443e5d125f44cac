// Every main-window test process gets a private home, an X server of its own
// and the program's application object with its data folder prepared. The
// engine takes our libobs modules from the staged tree, as the installed
// program takes them from its own.

#include "FileManifest.h"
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
        setUpdateRootForTests(QString::fromStdString(quorvel::test::stageDir()));
        result = RUN_ALL_TESTS();
    }
    return result;
}
