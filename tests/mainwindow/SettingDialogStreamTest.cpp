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
#include <QRegularExpression>
#include <QTimer>

#include <memory>

using namespace quorvel::test;

namespace {

constexpr const char* kSmallCanvas = "[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nOutputCType=1\n";

// No chat server runs here: the box that says so comes once, a moment after
// the stream starts, and is declined.
class ChatBoxDecliner {
public:
    ChatBoxDecliner()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<alertdialog*>(QApplication::activeModalWidget());
            if (box && box->isVisible() && messageText(box).contains(QStringLiteral("弹幕服务器"))) {
                gui::click(gui::findChild(box, QStringLiteral("cancelButton")));
                declined = true;
            }
        });
        timer.start(20);
    }

    bool declined = false;

private:
    QTimer timer;
};

// The main window on a small canvas showing a picture, and a local RTMP
// server to stream to; libobs's lines are kept for the test to read.
class SettingDialogStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        writeProfile(kSmallCanvas);
        window = openMainWindowWithEngine();
        ASSERT_NE(window, nullptr);
        scene = std::make_unique<TestScene>(pictures.path());
    }

    RtmpServer rtmp;
    StderrCapture log;
    TempDir pictures;
    mainwindow* window = nullptr;
    std::unique_ptr<TestScene> scene;
};

// The window's handler streams to the server until `frames` went out.
BasicOutputHandler* startStreaming(mainwindow* window, RtmpServer& rtmp, int frames)
{
    window->UsePushUrl(rtmp.url() + "/dialogs-key");
    BasicOutputHandler* handler = window->outputHandler.get();
    // Started as a granted go-live starts it: the window then wants it on air.
    window->broadcast.request();
    window->broadcast.granted("1001");
    if (!handler || !handler->BeginStream(window->GetStreamService()))
        return nullptr;
    EXPECT_TRUE(gui::waitFor([&] { return obs_output_get_total_frames(handler->streamOutput) >= frames; }, 30s));
    return handler;
}

// Ends the stream and probes what the server received.
ProbeResult stopAndProbe(BasicOutputHandler& handler, RtmpServer& rtmp)
{
    handler.EndStream();
    EXPECT_TRUE(gui::waitFor([&] { return !obs_output_active(handler.streamOutput) && !handler.Active(); }, 20s));
    if (!rtmp.waitForPublishes(1, 10s))
        return {};
    return ffprobe(rtmp.recordings().back());
}

// The bitrate in x264's settings line, -1 when none was logged.
int loggedX264Bitrate(const std::string& log)
{
    const QRegularExpression settings(QStringLiteral("\\[obs_x264 '[^']*'\\] settings:\\s+rate_control: \\S+\\s+bitrate: +(\\d+)"));
    const QRegularExpressionMatch match = settings.match(QString::fromStdString(log));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A fresh profile stores no bitrate: the 码率 the settings show is what x264
// is given and what the server receives.
TEST_F(SettingDialogStreamTest, FreshProfileStreamsAtTheBitrateTheSettingsShow)
{
    QString shown;
    auto ran = gui::onNextModal([&](QWidget* dialog) {
        shown = dialog->findChild<QComboBox*>(QStringLiteral("codeRateComboBox"))->currentText();
        gui::click(gui::findChild(dialog, QStringLiteral("quitButton")));
    }, kModalWait);
    window->on_settingBtn_clicked();
    ASSERT_TRUE(*ran);
    ASSERT_FALSE(shown.isEmpty());

    ChatBoxDecliner chatBox;
    BasicOutputHandler* handler = startStreaming(window, rtmp, 90);
    ASSERT_NE(handler, nullptr);
    const ProbeResult probe = stopAndProbe(*handler, rtmp);
    ASSERT_TRUE(probe.ok) << probe.error;
    const ProbedStream* stream = probe.stream("video");
    ASSERT_NE(stream, nullptr);

    EXPECT_EQ(loggedX264Bitrate(log.text()), shown.toInt()) << "the settings show 码率 " << shown.toStdString();
    obs_video_info video = {};
    obs_get_video_info(&video);
    const double fps = double(video.fps_num) / video.fps_den;
    EXPECT_NEAR(stream->bitrateKbpsOfPackets(size_t(fps), stream->packetList.size() - 5, fps), shown.toDouble(),
                shown.toDouble() / 10);
}

TEST_F(SettingDialogStreamTest, NewSizeRateAndBitrateReachTheStreamAndAResetWhileLiveIsReported)
{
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

    // The chat server's box is declined before the settings open.
    ChatBoxDecliner chatBox;
    BasicOutputHandler* streaming = startStreaming(window, rtmp, 60);
    ASSERT_NE(streaming, nullptr);
    BasicOutputHandler& handler = *streaming;
    gui::waitFor([&] { return chatBox.declined; }, 15s);
    const int sentAt1000 = obs_output_get_total_frames(handler.streamOutput);

    // Live: the video page is locked, but its reset still sets the boxes; the
    // confirm stores them and says the engine could not take them now. The
    // running encoder takes the reset's bitrate.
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
    const int resetAt = obs_output_get_total_frames(handler.streamOutput);
    EXPECT_TRUE(gui::waitFor([&] { return obs_output_get_total_frames(handler.streamOutput) >= resetAt + 140; }, 30s));

    const ProbeResult probe = stopAndProbe(handler, rtmp);
    ASSERT_TRUE(probe.ok) << probe.error;
    const ProbedStream* stream = probe.stream("video");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->width, size.value(0).toInt());
    EXPECT_EQ(stream->height, size.value(1).toInt());
    EXPECT_NEAR(stream->frameRate, 20, 2);
    // Measured per frame, so frames skipped on a busy machine change nothing:
    // from a second after the start (the encoder's buffer fills) to the
    // frames sent before the live settings opened, and over the last two
    // seconds, well after the reset (on a busy machine the frames queued in
    // and inside the encoder, then its larger buffer filling, take up to
    // three seconds).
    EXPECT_NEAR(stream->bitrateKbpsOfPackets(20, sentAt1000, 20), 1000, 100);
    EXPECT_NEAR(stream->bitrateKbpsOfPackets(stream->packetList.size() - 45, stream->packetList.size() - 5, 20), 2000, 200);
}

} // namespace
