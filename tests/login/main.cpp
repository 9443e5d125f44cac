// Every login test runs in a process of its own (ctest runs each case
// alone), with a private home, a private temporary folder (which also keeps
// the shared-memory segment of the outside-account login private, since Qt
// derives its system key from a file there) and an X server of its own.

#include "TestSupport.h"

#include <QApplication>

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
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
