// The main window keeps the size the user left it at: the size saved at exit
// is the one the next start opens with, however often it starts or shows.

#include "Platform.h"
#include "mainwindow.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(WindowSizeTest, SizeTheUserLeftIsKeptOverStartsAndSignIns)
{
    const QRect left(130, 90, 760, 540);
    {
        mainwindow first;
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
        first.setGeometry(left);
        first.Shutdown();
    }
    for (int start = 1; start <= 3; ++start) {
        mainwindow window;
        EXPECT_EQ(window.geometry(), left) << "start " << start << ", as built";
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.geometry(), left) << "start " << start << ", shown";
        // A logout hides the window and the next sign-in shows it again.
        window.hide();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.geometry(), left) << "start " << start << ", shown again";
        window.Shutdown();
    }
}

} // namespace
