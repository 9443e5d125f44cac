#include "TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

// The update dialog runs as a real window on an X server of the test's own.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases needs no screen.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    quorvel::test::XvfbServer display;
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
