// Login-window tests: the program's own application object with its data
// folder prepared, as the program runs the window.

#include "FileManifest.h"
#include "LoginTestSession.h"
#include "ObsManager.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    LoginTestSession session;
    ObsManager app(argc, argv);
    app.initUserData();
    // The main window a sign-in opens takes our libobs modules from the staged
    // tree, as the installed program takes them from its own.
    setUpdateRootForTests(QString::fromStdString(quorvel::test::stageDir()));
    return RUN_ALL_TESTS();
}
