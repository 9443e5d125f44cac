// Login tests of the library pieces: a plain application object.

#include "LoginTestSession.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases needs no screen.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    LoginTestSession session;
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
