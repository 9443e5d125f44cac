// The settings dialog's video page decides what the next stream carries:
// size, frame rate and bitrate are read back by ffprobe from what the local
// RTMP server received. While live the video cannot change, and a confirm
// that tries says so.

#include "DialogTestSupport.h"
#include "EngineWindowFixture.h"

#include "Ffprobe.h"
#include "GuiDriver.h"
#include "OutputHandlers.h"
#include "RtmpServer.h"
#include "TestScene.h"
#include "TestSupport.h"
#include "alertdialog.h"
#include "mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>

using namespace quorvel::test;

namespace {

TEST(SettingDialogStreamTest, NewSizeRateAndBitrateReachTheStreamAndAResetWhileLiveIsReported)
{
    writeProfile("[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nOutputCType=1\n");
    RtmpServer rtmp;
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    TempDir pictures;
    TestScene scene(pictures.path());

    QString resolution;
    auto ran = gui::onNextModal([&](QWidget* dialog) {
        auto* sizes = dialog->findChild<QComboBox*>(QStringLiteral("resolutionComboBox"));
        sizes->setCurrentIndex(3);
        resolution = sizes->currentText();
        dialog->findChild<QComboBox*>(QStringLiteral("frameComboBox"))->setCurrentText(QStringLiteral("20"));
        dialog->findChild<QComboBox*>(QStringLiteral("codeRateComboBox"))->setCurrentText(QStringLiteral("1000"));
        gui::click(gui::findChild(dialog, QStringLiteral("confirmButton")));
    }, kModalWait);
    window->on_settingBtn_clicked();
    ASSERT_TRUE(*ran);
    const QStringList size = resolution.split(QLatin1Char('x'));

    // No chat server runs here: the box that says so comes once, a moment
    // after the stream starts, and is declined before the settings open.
    bool chatBoxDeclined = false;
    QTimer decline;
    QObject::connect(&decline, &QTimer::timeout, [&] {
        auto* box = qobject_cast<alertdialog*>(QApplication::activeModalWidget());
        if (box && box->isVisible() && messageText(box).contains(QStringLiteral("弹幕服务器"))) {
            gui::click(gui::findChild(box, QStringLiteral("cancelButton")));
            chatBoxDeclined = true;
        }
    });
    decline.start(20);
    window->UsePushUrl(rtmp.url() + "/dialogs-key");
    ASSERT_NE(window->outputHandler, nullptr);
    BasicOutputHandler& handler = *window->outputHandler;
    // Started as a granted go-live starts it: the window then wants it on air.
    window->pushState = mainwindow::PushState::Starting;
    ASSERT_TRUE(handler.BeginStream(window->GetStreamService()));
    EXPECT_TRUE(gui::waitFor([&] { return obs_output_get_total_frames(handler.streamOutput) >= 60; }, 30s));
    gui::waitFor([&] { return chatBoxDeclined; }, 15s);

    // Live: the video page is locked, but its reset still sets the boxes; the
    // confirm stores them and says the engine could not take them now.
    QString message;
    bool locked = false;
    auto live = gui::onNextModal([&](QWidget* dialog) {
        locked = !dialog->findChild<QComboBox*>(QStringLiteral("resolutionComboBox"))->isEnabled();
        gui::click(gui::findChild(dialog, QStringLiteral("resetSetButton")));
        auto box = onNextMessageBox([&](QWidget* shown) {
            message = messageText(shown);
            gui::click(gui::findChild(shown, QStringLiteral("confirmButton")));
        });
        gui::click(gui::findChild(dialog, QStringLiteral("confirmButton")));
        EXPECT_TRUE(*box);
    }, kModalWait);
    window->on_settingBtn_clicked();
    ASSERT_TRUE(*live);
    EXPECT_TRUE(locked);
    EXPECT_FALSE(message.isEmpty()) << "the failed video reset was reported";
    obs_video_info video = {};
    obs_get_video_info(&video);
    EXPECT_EQ(video.fps_num, 20u) << "the running video kept its rate";

    handler.EndStream();
    EXPECT_TRUE(gui::waitFor([&] { return !obs_output_active(handler.streamOutput) && !handler.Active(); }, 20s));
    ASSERT_TRUE(rtmp.waitForRecordings(1, 10s));

    const ProbeResult probe = ffprobe(rtmp.recordings().back());
    ASSERT_TRUE(probe.ok) << probe.error;
    const ProbedStream* stream = probe.stream("video");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->width, size.value(0).toInt());
    EXPECT_EQ(stream->height, size.value(1).toInt());
    EXPECT_NEAR(stream->frameRate, 20, 2);
    EXPECT_NEAR(stream->bitrateKbps, 1000, 250);
}

} // namespace
