/*
 * Checks a window's edge hit testing and resize arithmetic as plain static calls on rectangles,
 * then drives a title bar and a toggle switch with simulated mouse input. The first two tests are
 * tables of inputs and expected results and show no window. The other two wait until their window
 * is exposed before sending input, and the switch's thumb is polled because it moves over time.
 */
#include "CentralWidget.h"
#include "QToggleSwitch.h"
#include "TitleWidget.h"

#include "GuiDriver.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvel::test::gui;

namespace {

// Each edge reacts over a band two pixels deep: x 100 and 101 are Left, 102 is None. (101, 201)
// lies in both the left and the top band and must give the corner.
TEST(CentralWidgetTest, RegionUnderTheCursorWithCornersFirst)
{
    const QRect window(100, 200, 722, 526); // right 821, bottom 725
    const struct {
        QPoint cursor;
        CentralWidget::Region region;
    } cases[] = {
        {{100, 200}, CentralWidget::TopLeft},  {{101, 201}, CentralWidget::TopLeft},
        {{821, 725}, CentralWidget::BottomRight}, {{820, 724}, CentralWidget::BottomRight},
        {{100, 725}, CentralWidget::BottomLeft}, {{821, 200}, CentralWidget::TopRight},
        {{100, 400}, CentralWidget::Left},     {{101, 400}, CentralWidget::Left},
        {{102, 400}, CentralWidget::None},     {{821, 400}, CentralWidget::Right},
        {{400, 200}, CentralWidget::Top},      {{400, 724}, CentralWidget::Bottom},
        {{400, 400}, CentralWidget::None},     {{99, 400}, CentralWidget::None},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(CentralWidget::regionAt(window, row.cursor), row.region)
            << row.cursor.x() << "," << row.cursor.y();
    }
}

// An edge dragged too far in is refused, not clamped: Top at 300 would leave 799 - 300 + 1 = 500
// rows, under 524, so the old top stays. Each axis is judged alone, so BottomLeft at (200, 900)
// keeps its width but grows to height 700.
TEST(CentralWidgetTest, DraggedEdgesStopAtTheMinimumWithoutMovingTheWindow)
{
    const QRect window(100, 200, 800, 600); // right 899, bottom 799
    const QSize minimum(722, 524);
    const struct {
        CentralWidget::Region region;
        QPoint cursor;
        QRect expected;
    } cases[] = {
        {CentralWidget::Top, {500, 150}, QRect(QPoint(100, 150), QPoint(899, 799))},
        {CentralWidget::Top, {500, 300}, window}, // would be shorter than the minimum
        {CentralWidget::Left, {50, 400}, QRect(QPoint(50, 200), QPoint(899, 799))},
        {CentralWidget::Left, {200, 400}, window},
        {CentralWidget::Right, {1000, 400}, QRect(100, 200, 900, 600)},
        {CentralWidget::Bottom, {500, 900}, QRect(100, 200, 800, 700)},
        {CentralWidget::BottomLeft, {200, 900}, QRect(100, 200, 800, 700)},
        {CentralWidget::TopRight, {1000, 300}, QRect(100, 200, 900, 600)},
        {CentralWidget::TopLeft, {90, 190}, QRect(QPoint(90, 190), QPoint(899, 799))},
        {CentralWidget::BottomRight, {950, 850}, QRect(100, 200, 850, 650)},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(CentralWidget::resized(window, row.region, row.cursor, minimum), row.expected)
            << "region " << row.region << " to " << row.cursor.x() << "," << row.cursor.y();
    }
}

TEST(TitleWidgetTest, DragMovesTheWindowByTheMousesTravel)
{
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setGeometry(300, 300, 400, 200);
    auto* title = new TitleWidget(&window);
    title->setGeometry(0, 0, 400, 41);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint before = window.pos();

    drag(title, QPoint(50, 20), QPoint(80, 5));
    EXPECT_EQ(window.pos(), before + QPoint(30, -15));

    // A double click on a window that is not the main window changes nothing.
    QTest::mouseDClick(title, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_FALSE(window.isMaximized());
}

TEST(ToggleSwitchTest, SizeStateAndAnimation)
{
    QToggleSwitch toggle;
    EXPECT_EQ(toggle.minimumSizeHint(), QSize(42, 24));
    EXPECT_EQ(toggle.sizeHint(), QSize(42, 24));
    // The thumb limits polled below, 32 and 9, are for this 50 by 25 size.
    toggle.setFixedSize(50, 25);
    toggle.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toggle));
    // takeFirst empties the spy after each check, so every count of 1 stands for one new signal.
    QSignalSpy toggled(&toggle, &QToggleSwitch::toggled);

    toggle.setChecked(false); // the same state still reports
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.takeFirst().at(0).toBool());

    click(&toggle);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.takeFirst().at(0).toBool());
    EXPECT_TRUE(waitFor([&] { return toggle.thumbPosition() >= 32; }, 5s)) << "the thumb runs to the on end";

    click(&toggle);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_TRUE(waitFor([&] { return toggle.thumbPosition() <= 9; }, 5s));

    toggle.setEnabled(false);
    click(&toggle);
    EXPECT_FALSE(toggle.isChecked()) << "a disabled switch ignores clicks";
    // This one signal is from the second click, which was never taken out; the click on the
    // disabled switch added none.
    EXPECT_EQ(toggled.count(), 1);
}

} // namespace
