// The desktop statistics strip as a host sees it on the X server, with and
// without a compositing manager: its texts read over another window without a
// black box around them, they are never cut, and clicks pass through it.

#include "Compositing.h"
#include "LiveArgs.h"

#include "DesktopUnderTest.h"
#include "GuiDriver.h"
#include "TestSupport.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace quorvel::test;
using quorvel::test::gui::waitFor;
using namespace std::chrono_literals;

namespace {

const QColor kDesktop(110, 170, 90);

const QStringList kLargestFigures = {"直播时长：99:59:59", "码率：99999kb/s", "FPS：50", "丢帧：999999 (100.0%)"};

// The pixels of a screenshot inside an area, sorted by what they show.
struct Pixels {
    int all = 0;
    int black = 0;   // a translucent window drawn without its alpha
    int desktop = 0; // the window below shows through
    int bright = 0;  // the strip's white texts
};

Pixels countPixels(const QImage& shot, const QRect& area)
{
    Pixels pixels;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            ++pixels.all;
            pixels.black += c.red() < 24 && c.green() < 24 && c.blue() < 24;
            pixels.desktop += c.rgb() == kDesktop.rgb();
            pixels.bright += c.red() > 200 && c.green() > 200 && c.blue() > 200;
        }
    }
    return pixels;
}

QList<QLabel*> labels(LiveArgs& strip)
{
    return {strip.findChild<QLabel*>("sessionTimeLabel"), strip.findChild<QLabel*>("kbpsLabel"),
            strip.findChild<QLabel*>("fpsLabel"), strip.findChild<QLabel*>("droppedFramesLabel")};
}

// Shows the strip at the largest figures and waits for the window system to
// put it on the screen (a moment after it maps): every label's text must show
// up. What the screen shows then is in shot, per label in seen.
bool showLargestFigures(LiveArgs& strip, const std::string& shotName, QImage& shot, std::vector<Pixels>& seen)
{
    strip.setTexts(kLargestFigures[0], kLargestFigures[1], kLargestFigures[2], kLargestFigures[3]);
    strip.show();
    const QList<QLabel*> texts = labels(strip);
    seen.assign(texts.size(), Pixels());
    return waitFor([&] {
        shot = QImage(QString::fromStdString(gui::screenshot(shotName)));
        if (shot.isNull())
            return false;
        for (int i = 0; i < texts.size(); ++i)
            seen[i] = countPixels(shot, QRect(texts[i]->mapToGlobal(QPoint()), texts[i]->size()));
        return std::all_of(seen.begin(), seen.end(), [](const Pixels& p) { return p.bright > 10; });
    }, 15s);
}

// On a desktop with a compositing manager or without one, as the case asks.
class StripDesktopTest : public gui::CompositedDesktopTest {
protected:
    StripDesktopTest()
        : CompositedDesktopTest(kDesktop, "strip-")
    {
    }
};

} // namespace

// Every text, at the largest figures of a long broadcast, shows white over
// the window below: no black box around it, and without a compositing
// manager a dark panel of the strip's own only where the texts are.
TEST_P(StripDesktopTest, TextsReadOverTheDesktopWithoutABlackBox)
{
    LiveArgs strip;
    QImage shot;
    std::vector<Pixels> seen;
    const bool shown = showLargestFigures(strip, name("largest-figures"), shot, seen);
    EXPECT_EQ(strip.geometry().topLeft(), QPoint(5, 5));
    const QList<QLabel*> texts = labels(strip);
    ASSERT_TRUE(shown) << "the texts never showed";

    for (int i = 0; i < texts.size(); ++i) {
        const std::string text = texts[i]->text().toStdString();
        EXPECT_EQ(seen[i].black, 0) << text << ": of " << seen[i].all;
        if (GetParam())
            EXPECT_GT(seen[i].desktop, seen[i].all / 2) << text << ": of " << seen[i].all;
        else
            EXPECT_EQ(seen[i].desktop, 0) << text << " stands on no panel";
    }
    // All around the strip, and where the rounded panel leaves its corners,
    // the window below shows as it is.
    const QRect around = strip.geometry().adjusted(-4, -4, 4, 4) & shot.rect();
    const Pixels outside = countPixels(shot, around);
    const Pixels inside = countPixels(shot, strip.geometry());
    EXPECT_EQ(outside.desktop - inside.desktop, outside.all - inside.all);
    EXPECT_EQ(inside.black, 0) << "of " << inside.all;
    const QPoint corner = strip.geometry().topLeft();
    EXPECT_EQ(shot.pixelColor(corner).rgb(), kDesktop.rgb());
}

// At every figure of a broadcast, small to largest, each text lies whole
// inside its label, the bottoms of the glyphs included, and every label
// inside the strip.
TEST_P(StripDesktopTest, TextsFitInsideTheirLabelsUpToTheLargestFigures)
{
    LiveArgs strip;
    strip.show();
    ASSERT_TRUE(waitFor([&] { return strip.isVisible(); }, 10s));

    const QStringList figures[] = {
        {"直播时长：00:00:01", "码率：0kb/s", "FPS：30", "丢帧：0 (0%)"},
        {"直播时长：01:02:05", "码率：3013kb/s", "FPS：30", "丢帧：0 (0.0%)"},
        kLargestFigures,
        // Beyond the room kept from the start: the strip grows.
        {"直播时长：120:00:00", "码率：123456kb/s", "FPS：60", "丢帧：12345678 (100.0%)"},
    };
    const QList<QLabel*> texts = labels(strip);
    for (const QStringList& shown : figures) {
        strip.setTexts(shown[0], shown[1], shown[2], shown[3]);
        const auto fits = [&] {
            for (const QLabel* label : texts) {
                const QFontMetrics metrics(label->font());
                const QRect room = label->contentsRect();
                if (metrics.horizontalAdvance(label->text()) + std::max(0, label->indent()) > room.width()
                    || metrics.height() > room.height() || !strip.rect().contains(label->geometry()))
                    return false;
            }
            return true;
        };
        // The layout places the labels when the events run.
        EXPECT_TRUE(waitFor(fits, 5s)) << shown.join(' ').toStdString();
        for (const QLabel* label : texts) {
            const QFontMetrics metrics(label->font());
            EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width())
                << label->text().toStdString();
            EXPECT_LE(metrics.height(), label->contentsRect().height()) << label->text().toStdString();
        }
    }
    EXPECT_EQ(strip.geometry().topLeft(), QPoint(5, 5));
}

// A click on the strip's texts lands in the window below it.
TEST_P(StripDesktopTest, ClicksGoThroughTheStrip)
{
    LiveArgs strip;
    QImage shot;
    std::vector<Pixels> seen;
    // Only a strip on the screen could catch the click.
    ASSERT_TRUE(showLargestFigures(strip, name("click"), shot, seen)) << "the texts never showed";
    QLabel* duration = labels(strip).value(0);
    ASSERT_TRUE(duration);
    const QPoint target = duration->mapToGlobal(duration->rect().center());
    ASSERT_TRUE(strip.geometry().contains(target));

    ASSERT_TRUE(gui::clickWouldReach(&backdrop, target));
    ASSERT_TRUE(gui::clickOnScreen(target));
    EXPECT_TRUE(waitFor([&] { return backdrop.clicks > 0; }, 5s)) << "the click stayed in the strip";
}

// While it shows, a compositing manager starts and quits again: the strip
// leaves its panel for true translucency and takes it back, never black.
TEST(StripCompositingTest, StripFollowsTheCompositingManager)
{
    ASSERT_FALSE(isCompositingManagerRunning());
    gui::ClickCountingDesktop backdrop(kDesktop);
    backdrop.show();
    ASSERT_TRUE(waitFor([&] { return backdrop.isVisible() && !backdrop.visibleRegion().isEmpty(); }, 10s));
    LiveArgs strip;
    QImage shot;
    std::vector<Pixels> seen;
    ASSERT_TRUE(showLargestFigures(strip, "strip-before-compositor", shot, seen)) << "the texts never showed";

    // What the duration label stands on: the panel, or the desktop below.
    QLabel* duration = labels(strip).value(0);
    const auto standsOn = [&](bool desktop) {
        return waitFor([&] {
            const Pixels p = countPixels(QImage(QString::fromStdString(gui::screenshot("strip-follows-compositor"))),
                                         QRect(duration->mapToGlobal(QPoint()), duration->size()));
            return p.black == 0 && p.bright > 10 && (desktop ? p.desktop > p.all / 2 : p.desktop == 0);
        }, 15s);
    };
    EXPECT_TRUE(standsOn(false));
    {
        ChildProcess compositor({"xcompmgr"});
        ASSERT_TRUE(waitFor([] { return CompositingWatch::instance()->running(); }, 20s));
        EXPECT_TRUE(standsOn(true)) << "no true translucency once a compositing manager runs";
    }
    ASSERT_TRUE(waitFor([] { return !CompositingWatch::instance()->running(); }, 20s));
    EXPECT_TRUE(standsOn(false)) << "no panel once the compositing manager has quit";
    EXPECT_EQ(strip.geometry().topLeft(), QPoint(5, 5));
}

INSTANTIATE_TEST_SUITE_P(Desktops, StripDesktopTest, ::testing::Values(false, true), gui::desktopCaseName);
