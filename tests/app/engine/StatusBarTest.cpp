// The status bar and the desktop statistics strip, driven through their
// refresh slot without a stream.

#include "EngineTestWindow.h"
#include "LiveArgs.h"
#include "ObsTestEngine.h"
#include "StatusBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

using quorvel::test::ObsTestEngine;
using quorvel::test::TempDir;

namespace {

QStringList labelTexts(const QWidget* widget)
{
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

struct StatusBarFixture : testing::Test {
    ObsTestEngine engine;
    int argc = 1;
    char name[8] = "engine";
    char* argv[1] = {name};
    QApplication app{argc, argv};
    TempDir profileFolder;
    EngineTestWindow window{profileFolder.path()};
    LiveArgs strip;
};

} // namespace

TEST_F(StatusBarFixture, StartsWithZeroTextsAndTheProfilesFrameRate)
{
    config_set_string(window.GetProfileConfig(), "Video", "FPSCommon", "25");
    OBSBasicStatusBar bar(&window);
    EXPECT_EQ(labelTexts(&bar),
              QStringList({"直播时长：00:00:00", "码率：0kb/s", "FPS：25", "丢帧：0 (0%)"}));
}

TEST_F(StatusBarFixture, DurationCountsRefreshTicks)
{
    window.setLiveArgs(&strip);
    const struct {
        int ticks;
        QString duration;
    } cases[] = {
        {1, "直播时长：00:00:01"},
        {3725, "直播时长：01:02:05"},
        {90000, "直播时长：25:00:00"}, // hours are not capped at a day
    };
    for (const auto& c : cases) {
        OBSBasicStatusBar bar(&window);
        bar.Activate();
        for (int i = 0; i < c.ticks; ++i)
            bar.UpdateStatusBar();
        EXPECT_EQ(labelTexts(&bar).value(0), c.duration) << c.ticks;
        // The strip repeats every text of the refresh.
        EXPECT_EQ(labelTexts(&strip), labelTexts(&bar));
        bar.Deactivate();
    }
}

TEST_F(StatusBarFixture, StopResetsTheLabelsButNotTheStrip)
{
    window.setLiveArgs(&strip);
    OBSBasicStatusBar bar(&window);

    // Nothing followed: a stop is a no-op and keeps what is shown.
    bar.Activate();
    bar.UpdateStatusBar();
    bar.OnStreamEnd();
    EXPECT_EQ(labelTexts(&bar).value(0), "直播时长：00:00:01");

    bar.Deactivate();
    EXPECT_EQ(labelTexts(&bar), QStringList({"直播时长：00:00:00", "码率：0kb/s", "FPS：0", "丢帧：0 (0%)"}));
    EXPECT_EQ(labelTexts(&strip).value(0), "直播时长：00:00:01");

    // A new activation counts from zero again.
    bar.Activate();
    bar.UpdateStatusBar();
    EXPECT_EQ(labelTexts(&bar).value(0), "直播时长：00:00:01");
}

TEST_F(StatusBarFixture, StripTakesNoFocusAndKeepsTextsWhileHidden)
{
    strip.hide();
    strip.setTexts("a", "b", "c", "d");
    EXPECT_EQ(labelTexts(&strip), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(strip.focusPolicy(), Qt::NoFocus);
    for (const QLabel* label : strip.findChildren<QLabel*>())
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(strip.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(strip.geometry(), QRect(5, 5, 375, 23));
}
