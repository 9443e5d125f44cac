// The status bar and the desktop statistics strip, driven through their
// refresh slot without a stream.

#include "EngineTestWindow.h"
#include "LiveArgs.h"
#include "ObsTestEngine.h"
#include "StatusBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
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

// The frame rate shown is the one the profile runs the video at, whichever
// way the profile states it.
TEST_F(StatusBarFixture, StartsWithZeroTextsAndTheProfilesFrameRate)
{
    const struct {
        const char* type;
        const char* common;
        const char* fpsInt;
        const char* fpsNum;
        const char* fpsDen;
        const char* shown;
    } cases[] = {
        {"0", "25", "30", "30", "1", "FPS：25"},
        {"0", "29.97", "30", "30", "1", "FPS：29.97"},
        {"1", "30", "20", "30", "1", "FPS：20"}, // the settings' whole-number choice
        {"2", "30", "30", "50", "2", "FPS：25"},
        {"2", "30", "30", "30", "0", "FPS：0"},
    };
    config_t* profile = window.GetProfileConfig();
    for (const auto& row : cases) {
        config_set_string(profile, "Video", "FPSType", row.type);
        config_set_string(profile, "Video", "FPSCommon", row.common);
        config_set_string(profile, "Video", "FPSInt", row.fpsInt);
        config_set_string(profile, "Video", "FPSNum", row.fpsNum);
        config_set_string(profile, "Video", "FPSDen", row.fpsDen);
        OBSBasicStatusBar bar(&window);
        EXPECT_EQ(labelTexts(&bar), QStringList({"直播时长：00:00:00", "码率：0kb/s", row.shown, "丢帧：0 (0%)"}))
            << "FPSType " << row.type;
    }
}

// A new broadcast shows its own figures from its first moment, on the bar and
// on the strip, which still held the last broadcast's.
TEST_F(StatusBarFixture, ANewBroadcastStartsFromZeroOnBothDisplays)
{
    window.setLiveArgs(&strip);
    config_t* profile = window.GetProfileConfig();
    OBSBasicStatusBar bar(&window);
    strip.setTexts("直播时长：00:02:41", "码率：3144kb/s", "FPS：30", "丢帧：12 (0.2%)");
    config_set_string(profile, "Video", "FPSType", "1");
    config_set_string(profile, "Video", "FPSInt", "20");

    bar.Activate();
    const QStringList start = {"直播时长：00:00:00", "码率：0kb/s", "FPS：20", "丢帧：0 (0%)"};
    EXPECT_EQ(labelTexts(&bar), start) << labelTexts(&bar).join(" ").toStdString();
    EXPECT_EQ(labelTexts(&strip), start) << labelTexts(&strip).join(" ").toStdString();
    bar.UpdateStatusBar();
    EXPECT_EQ(labelTexts(&strip).value(0), "直播时长：00:00:01");
    EXPECT_EQ(labelTexts(&strip).value(2), "FPS：20");
    bar.Deactivate();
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
    EXPECT_EQ(strip.geometry().topLeft(), QPoint(5, 5));
}

// Placed as the main window places it, with its look: every text stays whole
// inside its label, glyph bottoms included, and every label inside the bar,
// up to the largest figures of a long broadcast.
TEST_F(StatusBarFixture, TextsFitInsideTheirLabelsUpToTheLargestFigures)
{
    window.resize(722, 526);
    OBSBasicStatusBar bar(&window);
    bar.setLayoutDirection(Qt::LeftToRight);
    bar.setStyleSheet(
        "QStatusBar {background: #4C4C4C;} QStatusBar::item{border: 0px} QStatusBar QLabel {color: white;}");
    bar.setSizeGripEnabled(false);
    bar.placeAt(QPoint(5, 45));
    window.show();

    const QStringList figures[] = {
        {"直播时长：00:00:00", "码率：0kb/s", "FPS：30", "丢帧：0 (0%)"},
        {"直播时长：01:02:05", "码率：3013kb/s", "FPS：30", "丢帧：0 (0.0%)"},
        {"直播时长：99:59:59", "码率：99999kb/s", "FPS：50", "丢帧：999999 (100.0%)"},
    };
    const QList<QLabel*> labels = bar.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 4);
    for (const QStringList& texts : figures) {
        for (int i = 0; i < labels.size(); ++i)
            labels[i]->setText(texts[i]);
        QApplication::processEvents();
        for (const QLabel* label : labels) {
            const QFontMetrics metrics(label->font());
            const QRect room = label->contentsRect();
            EXPECT_LE(metrics.horizontalAdvance(label->text()) + label->indent(), room.width()) << label->text().toStdString();
            EXPECT_LE(metrics.height(), room.height()) << label->text().toStdString();
            EXPECT_TRUE(bar.rect().contains(label->geometry())) << label->text().toStdString();
        }
        EXPECT_TRUE(window.rect().contains(bar.geometry()));
    }
}
