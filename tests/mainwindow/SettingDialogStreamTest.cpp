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

// The window's handler streams to the server until `frames` went out.
BasicOutputHandler* startStreaming(mainwindow* window, RtmpServer& rtmp, int frames)
{
    window->UsePushUrl(rtmp.url() + "/dialogs-key");
    BasicOutputHandler* handler = window->outputHandler.get();
    // Started as a granted go-live starts it: the window then wants it on air.
    window->pushState = mainwindow::PushState::Starting;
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
    if (!rtmp.waitForRecordings(1, 10s))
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
TEST(SettingDialogStreamTest, FreshProfileStreamsAtTheBitrateTheSettingsShow)
{
    writeProfile(kSmallCanvas);
    RtmpServer rtmp;
    StderrCapture log;
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    TempDir pictures;
    TestScene scene(pictures.path());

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
    EXPECT_NEAR(stream->bitrateKbps, shown.toDouble(), shown.toDouble() / 4);
}

TEST(SettingDialogStreamTest, NewSizeRateAndBitrateReachTheStreamAndAResetWhileLiveIsReported)
{
    writeProfile(kSmallCanvas);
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

    // The chat server's box is declined before the settings open.
    ChatBoxDecliner chatBox;
    BasicOutputHandler* streaming = startStreaming(window, rtmp, 60);
    ASSERT_NE(streaming, nullptr);
    BasicOutputHandler& handler = *streaming;
    gui::waitFor([&] { return chatBox.declined; }, 15s);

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

    const ProbeResult probe = stopAndProbe(handler, rtmp);
    ASSERT_TRUE(probe.ok) << probe.error;
    const ProbedStream* stream = probe.stream("video");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->width, size.value(0).toInt());
    EXPECT_EQ(stream->height, size.value(1).toInt());
    EXPECT_NEAR(stream->frameRate, 20, 2);
    EXPECT_NEAR(stream->bitrateKbps, 1000, 250);
}

} // namespace
