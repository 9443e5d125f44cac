// The chat overlay on the desktop, with and without a compositing manager:
// what a viewer sees of it over another window, that it follows a manager
// that starts and quits, and that clicks go through it to the window below.

#include "BulletTestSupport.h"
#include "Compositing.h"
#include "DesktopUnderTest.h"
#include "GuiDriver.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QX11Info>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace quorvel::test;
using namespace quorvel::test::bullet;
using quorvel::test::gui::waitFor;
using namespace std::chrono_literals;

namespace {

const QColor kDesktop(48, 96, 192);

// The window's bounding shape as the X server has it.
QRegion serverShape(QWidget* window)
{
    xcb_connection_t* connection = QX11Info::connection();
    const xcb_xfixes_region_t region = xcb_generate_id(connection);
    xcb_xfixes_create_region_from_window(connection, region, static_cast<xcb_window_t>(window->winId()), 0);
    std::unique_ptr<xcb_xfixes_fetch_region_reply_t, decltype(&free)> reply(
        xcb_xfixes_fetch_region_reply(connection, xcb_xfixes_fetch_region(connection, region), nullptr), &free);
    xcb_xfixes_destroy_region(connection, region);
    QRegion shape;
    if (!reply)
        return shape;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
    for (int i = 0; i < xcb_xfixes_fetch_region_rectangles_length(reply.get()); ++i)
        shape += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    return shape;
}

// What the screen shows inside a rectangle of it.
struct Look {
    int pixels = 0;
    int black = 0;   // near black: a translucent window drawn without its alpha
    int desktop = 0; // the backdrop shows through
    int text = 0;    // the overlay's yellow text
};

Look lookAt(const QImage& shot, const QRect& area, const QRect& except = QRect())
{
    Look look;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!shot.rect().contains(x, y) || except.contains(x, y))
                continue;
            const QColor c = shot.pixelColor(x, y);
            ++look.pixels;
            if (c.red() < 24 && c.green() < 24 && c.blue() < 24)
                ++look.black;
            if (qAbs(c.red() - kDesktop.red()) < 8 && qAbs(c.green() - kDesktop.green()) < 8
                && qAbs(c.blue() - kDesktop.blue()) < 8)
                ++look.desktop;
            if (c.red() > 200 && c.green() > 200 && c.blue() < 100)
                ++look.text;
        }
    }
    return look;
}

QImage screenshot(const std::string& name)
{
    const std::string path = gui::screenshot(name);
    EXPECT_FALSE(path.empty()) << name;
    return QImage(QString::fromStdString(path));
}

// Lines that have slid in and stay.
bool rowsSettled(const BulletScreen& screen, int rows)
{
    const QVector<BulletItem*> items = rowItems(screen);
    if (items.size() != rows)
        return false;
    for (const BulletItem* item : items) {
        if (!item || !item->contentShown() || item->x() != 0 || item->isSlidingOut())
            return false;
    }
    return true;
}

// The overlay switched on, with the settings of a new profile.
void useOverlayDefaults()
{
    useProgramFonts();
    loadSettings("");
    setBulletEnabled(true);
}

// On a desktop without a compositing manager.
class BulletCompositingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useOverlayDefaults();
        ASSERT_FALSE(isCompositingManagerRunning());
    }
};

// With a compositing manager or without one, as the case asks.
class BulletDesktopTest : public gui::CompositedDesktopTest {
protected:
    BulletDesktopTest()
        : CompositedDesktopTest(kDesktop, "bullet-")
    {
    }

    void SetUp() override
    {
        useOverlayDefaults();
        CompositedDesktopTest::SetUp();
    }
};

} // namespace

// The overlay's clear pixels show what lies below, its text shows, and the
// status line fades away.
TEST_P(BulletDesktopTest, OverlayShowsItsTextOverTheDesktopAndNothingElse)
{
    BulletScreen screen;
    screen.showScreen();
    QLabel* label = welcomeLabel();
    ASSERT_TRUE(label);
    ASSERT_TRUE(waitFor([&] { return label->isVisible() && !label->visibleRegion().isEmpty(); }, 10s));
    // Give the window system time to put the label on the screen: the
    // greeting's text must show up.
    const QRect labelArea = label->geometry();
    Look greeting;
    ASSERT_TRUE(waitFor([&] {
        greeting = lookAt(screenshot(name("greeting")), labelArea);
        return greeting.text > 0;
    }, 10s));
    EXPECT_LT(greeting.black, greeting.pixels / 10) << "of " << greeting.pixels;
    EXPECT_GT(greeting.desktop, greeting.pixels / 2) << "of " << greeting.pixels;

    for (int i = 0; i < 3; ++i)
        screen.addBullet(QStringLiteral("WWWW line %1 [点我]").arg(i));
    ASSERT_TRUE(waitFor([&] { return rowsSettled(screen, 3) && qFuzzyIsNull(label->windowOpacity()); }, 20s));

    const QRect rows = screen.geometry();
    Look overlay;
    Look faded;
    ASSERT_TRUE(waitFor([&] {
        const QImage shot = screenshot(name("rows"));
        overlay = lookAt(shot, rows);
        faded = lookAt(shot, labelArea, rows);
        return overlay.text > 100;
    }, 10s)) << overlay.text;
    EXPECT_LT(overlay.black, overlay.pixels / 10) << "of " << overlay.pixels;
    EXPECT_GT(overlay.desktop, overlay.pixels / 2) << "of " << overlay.pixels;
    // Where the status line stood, only the desktop is left.
    ASSERT_GT(faded.pixels, 0);
    EXPECT_EQ(faded.desktop, faded.pixels);
}

// Without a manager the windows are cut to what they draw; once one runs,
// they are whole windows again with true translucency, and back.
TEST_F(BulletCompositingTest, OverlayFollowsTheCompositingManager)
{
    BulletScreen screen;
    screen.showScreen();
    screen.addBullet(QStringLiteral("hello"));
    ASSERT_TRUE(waitFor([&] { return rowsSettled(screen, 1); }, 10s));

    const auto cut = [&] {
        const QRegion shape = serverShape(&screen);
        return !shape.isEmpty() && !QRegion(QRect(QPoint(), screen.size())).subtracted(shape).isEmpty();
    };
    const auto whole = [&] { return serverShape(&screen) == QRegion(QRect(QPoint(), screen.size())); };
    EXPECT_TRUE(waitFor(cut, 10s));

    {
        ChildProcess compositor({"xcompmgr"});
        ASSERT_TRUE(waitFor([] { return CompositingWatch::instance()->running(); }, 10s));
        EXPECT_TRUE(waitFor(whole, 10s));
    }
    ASSERT_TRUE(waitFor([] { return !CompositingWatch::instance()->running(); }, 10s));
    // The first line may have gone by now; a new one is cut to its text too.
    screen.addBullet(QStringLiteral("again"));
    EXPECT_TRUE(waitFor(cut, 10s));
}

// A click where the overlay draws a line lands in the window below it.
TEST_P(BulletDesktopTest, ClicksGoThroughTheOverlay)
{
    BulletScreen screen;
    screen.showScreen();
    screen.addBullet(QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"));
    ASSERT_TRUE(waitFor([&] { return rowsSettled(screen, 1); }, 10s));
    QPointer<BulletItem> item = rowItems(screen).value(0);
    ASSERT_TRUE(item);

    // A pixel of the text itself: without a manager the window is cut to its
    // text, so a click beside it would pass by the window anyway.
    QPoint inside = item->rect().center();
    if (!GetParam()) {
        ASSERT_TRUE(waitFor([&] { return !item->drawnShape().isEmpty(); }, 10s));
        const QRect glyph = *item->drawnShape().begin();
        inside = glyph.center();
    }
    const QPoint target = item->mapToGlobal(inside);
    ASSERT_TRUE(screen.geometry().contains(target));
    ASSERT_TRUE(screen.isVisible());

    ASSERT_TRUE(gui::clickOnScreen(target));
    EXPECT_TRUE(waitFor([&] { return backdrop.clicks > 0; }, 5s)) << "the click stayed in the overlay";
}

INSTANTIATE_TEST_SUITE_P(Desktops, BulletDesktopTest, ::testing::Values(false, true), gui::desktopCaseName);

// Without a manager, a row that slid in below the list's edge (which the
// list grows over a moment later) gets no paint while it lies outside the
// window's shape: it must come into the shape all the same.
TEST_F(BulletCompositingTest, RowsBelowTheEdgeComeIntoTheShape)
{
    BulletScreen screen;
    screen.showScreen();
    // Chat lines come a few milliseconds apart, as they do from the chat server.
    QStringList lines;
    for (int i = 1; i <= 3; ++i)
        lines << QStringLiteral("小红%1: hello %1").arg(i);
    lines << QStringLiteral("长: ") + QStringLiteral("很长的一条弹幕").repeated(220);
    for (int i = 0; i < lines.size(); ++i)
        QTimer::singleShot(30 * i, &screen, [&screen, line = lines[i]] { screen.addBullet(line); });
    ASSERT_TRUE(waitFor([&] { return rowsSettled(screen, 4) && screen.height() == bulletMaxHeight(); }, 20s))
        << screen.height();

    // Every line is in the shape while all of them stay (once one leaves, the
    // rows move and are painted anew anyway).
    QStringList missing;
    bool leaving = false;
    ASSERT_TRUE(waitFor([&] {
        missing.clear();
        const QRegion shape = serverShape(&screen);
        for (const BulletItem* item : rowItems(screen)) {
            leaving = leaving || item->isSlidingOut();
            if ((shape & QRect(item->mapTo(&screen, QPoint()), item->size())).isEmpty())
                missing << item->line().left(8);
        }
        return missing.isEmpty() || leaving;
    }, 20s));
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char(' ')).toStdString();
}
