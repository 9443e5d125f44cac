// Login-window tests run each case in a process of their own, with a private
// home and temporary folder, an X server of their own and the program's own
// application object, as the program runs the window.

#include "FileManifest.h"
#include "ObsManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases needs no screen.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    quorvel::test::TempHome home;
    const std::string tmp = home.path() + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    quorvel::test::XvfbServer xvfb;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ObsManager app(argc, argv);
    app.initUserData();
    // The main window a sign-in opens takes our libobs modules from the staged
    // tree, as the installed program takes them from its own.
    setUpdateRootForTests(QString::fromStdString(quorvel::test::stageDir()));
    return RUN_ALL_TESTS();
}
