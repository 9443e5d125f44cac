#include "Ffprobe.h"
#include "GoLiveTestSupport.h"
#include "Loopback.h"
#include "OutputHandlers.h"
#include "RtmpServer.h"
#include "StatusBar.h"

#include <QGuiApplication>
#include <QScreen>

#include <filesystem>

using namespace quorvel::test;
using namespace quorvel::test::golive;

namespace {

TEST(GoLiveStreamTest, GoingLiveStreamsToThePushAddressJoinsTheChatAndStopEndsBoth)
{
    RtmpServer rtmp;
    CastrelSim sim({}, rtmp.url());
    mainwindow* window = signedInWindow(sim);
    ASSERT_NE(window, nullptr);
    OverlayLines lines(window);

    ASSERT_TRUE(pressStartAndChooseRoom(window));
    ASSERT_TRUE(waitFor([&] { return startButton(window)->text() == QStringLiteral("停止直播"); }, 30s));
    const std::string room = window->broadcast.room();
    ASSERT_FALSE(room.empty());
    EXPECT_TRUE(window->ui->myRoomLink->isVisible());
    ASSERT_TRUE(rtmp.waitForPublishes(1, 20s)) << rtmp.errorLog();

    // The chat session follows the stream's start.
    ASSERT_TRUE(waitFor([] { return overlayStatus() == QStringLiteral("连接弹幕服务器成功..."); }, 20s));
    ASSERT_TRUE(waitFor([&] { return sim.sessionsInRoom(room) == 1; }));
    ASSERT_TRUE(sim.chat(room, "小明", "开播啦"));
    ASSERT_TRUE(sim.freeGift(room, "小红", 1, 2));
    EXPECT_TRUE(lines.waitFor(QStringLiteral("小明：开播啦")));
    EXPECT_TRUE(lines.waitFor(QStringLiteral("小红 送出 玫瑰 x2")));
    ASSERT_NE(window->statusBar, nullptr);
    EXPECT_TRUE(waitFor([&] { return window->statusBar->isVisible(); }));
    screenshot("golive-live");

    // A few seconds of stream; a second start of it is refused and changes nothing.
    ASSERT_TRUE(waitFor([&] { return obs_output_get_total_frames(window->outputHandler->streamOutput) >= 60; }, 20s));
    {
        ModalWatch boxes;
        window->StartStreaming();
        EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    }
    EXPECT_EQ(window->broadcast.room(), room);
    EXPECT_TRUE(window->outputHandler->StreamActive());
    EXPECT_EQ(startButton(window)->text(), QStringLiteral("停止直播"));
    EXPECT_TRUE(window->ui->myRoomLink->isVisible());
    EXPECT_EQ(sim.sessionsInRoom(room), 1);

    // Then the host stops it: the button is off at once, until the output has ended.
    const ConfirmedStop stop = clickStopAndConfirm(window);
    EXPECT_EQ(stop.question, QStringLiteral("您正在直播，是否停止？"));
    EXPECT_TRUE(stop.buttonOffAtOnce) << "the stop can be asked for again while the output ends";
    EXPECT_TRUE(waitFor([&] { return startButton(window)->text() == QStringLiteral("开始直播"); }, 20s));
    EXPECT_TRUE(window->broadcast.room().empty());
    EXPECT_TRUE(waitFor([&] { return sim.sessions() == 0; }));
    EXPECT_FALSE(window->statusBar->isVisible());

    const ProbeResult probe = ffprobe(rtmp.recordings().front());
    ASSERT_TRUE(probe.ok) << probe.error;
    const ProbedStream* video = probe.stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codecName, "h264");
    EXPECT_GT(video->duration, 1.0);
}

TEST(GoLiveStreamTest, UnreachablePushServerIsRetriedSilentlyTwiceThenReported)
{
    // Nothing listens at the push address the platform hands out.
    const int closedPort = freeTcpPort();
    CastrelSim sim({}, "rtmp://127.0.0.1:" + std::to_string(closedPort) + "/live");
    mainwindow* window = signedInWindow(sim);
    ASSERT_NE(window, nullptr);

    ASSERT_TRUE(pressStartAndChooseRoom(window));
    const Answer failure = answerMessageBox(QStringLiteral("confirmButton"));
    ASSERT_TRUE(waitShown(failure, 60s));
    EXPECT_EQ(*failure.text, QStringLiteral("连接推流服务器失败"));
    EXPECT_EQ(startButton(window)->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(startButton(window)->isEnabled());
}

// The RTMP server behind an ingest that can hold, refuse or cut connections,
// the platform handing out the ingest's address, and the signed-in window.
struct PushThroughIngest {
    explicit PushThroughIngest(RtmpServer::Publishing publishing = RtmpServer::TakesPublishes)
        : rtmp(publishing)
        , ingest(rtmp.port(), 0ms)
        , sim({}, "rtmp://127.0.0.1:" + std::to_string(ingest.port()) + "/live")
        , window(signedInWindow(sim))
    {
    }

    RtmpServer rtmp;
    TcpForwarder ingest;
    CastrelSim sim;
    mainwindow* window;
};

TEST(GoLiveStreamTest, StopDuringASilentRetryStopsIt)
{
    PushThroughIngest push;
    ASSERT_NE(push.window, nullptr);
    RtmpServer& rtmp = push.rtmp;
    TcpForwarder& ingest = push.ingest;
    CastrelSim& sim = push.sim;
    mainwindow* window = push.window;

    // A broadcast that ran (so the platform has handed out its push address)...
    ASSERT_TRUE(pressStartAndChooseRoom(window));
    ASSERT_TRUE(waitFor([&] { return startButton(window)->text() == QStringLiteral("停止直播"); }, 30s));
    const std::string room = window->broadcast.room();
    ASSERT_TRUE(clickStopAndConfirm(window).buttonOffAtOnce);
    ASSERT_TRUE(waitFor([&] { return startButton(window)->isEnabled() && !window->outputHandler->StreamRunning(); }, 20s));
    ASSERT_TRUE(rtmp.waitForPublishes(1, 10s));

    // ...and is live again, when its stream fails with a code that is
    // retried silently; the retry's connect is held by a slow ingest.
    ingest.setHold(8s);
    window->broadcast.request();
    window->broadcast.granted(room);
    window->StreamingStart();
    window->StreamingStop(OBS_OUTPUT_CONNECT_FAILED);
    ASSERT_TRUE(waitFor([&] { return ingest.connectionsHeld() == 1; }, 20s));
    ASSERT_TRUE(window->outputHandler->StreamRunning());
    ASSERT_EQ(startButton(window)->text(), QStringLiteral("停止直播"));
    ASSERT_TRUE(startButton(window)->isEnabled());
    const uint64_t sent = ingest.bytesToServer();

    const ConfirmedStop stop = clickStopAndConfirm(window);
    EXPECT_EQ(stop.question, QStringLiteral("您正在直播，是否停止？")) << "the stop opened something else";
    ModalWatch boxes;
    EXPECT_FALSE(window->outputHandler->StreamRunning()) << "the retry goes on connecting";
    EXPECT_TRUE(waitFor([&] { return startButton(window)->text() == QStringLiteral("开始直播") && startButton(window)->isEnabled(); }));
    EXPECT_TRUE(window->broadcast.room().empty());
    EXPECT_TRUE(waitFor([&] { return sim.sessions() == 0; }));

    // The held connect never comes through, and nothing tells of a failure.
    EXPECT_TRUE(waitFor([&] { return ingest.connectionsHeld() == 0; }, 20s));
    EXPECT_FALSE(waitFor([&] { return ingest.bytesToServer() > sent || rtmp.publishes() > 1; }, 3s))
        << "the stopped retry reached the server";
    EXPECT_FALSE(obs_output_active(window->outputHandler->streamOutput));
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
}

// While the push connects, nothing may change what it is about to stream:
// the settings dialog keeps the output settings locked, and a change of the
// primary screen leaves the output size as it is. Once stopped, both are free.
TEST(GoLiveStreamTest, APushThatConnectsKeepsItsOutputSettings)
{
    PushThroughIngest push;
    ASSERT_NE(push.window, nullptr);
    mainwindow* window = push.window;
    config_t* profile = window->GetProfileConfig();
    // The output size follows the primary screen, and differs from it now.
    config_set_uint(profile, "Video", "OutputCType", 0);
    config_set_uint(profile, "Video", "OutputCX", 640);
    config_set_uint(profile, "Video", "OutputCY", 360);
    const uint64_t screenWidth = uint64_t(QGuiApplication::primaryScreen()->geometry().width());
    ASSERT_NE(screenWidth, 640u);

    // What the settings dialog and a screen change leave open to change.
    struct Open {
        QStringList controls;
        uint64_t outputWidth = 0;
    };
    const auto openToChange = [&] {
        Open open;
        const auto ran = onNextModal([&](QWidget* dialog) {
            for (const char* name : {"resolutionComboBox", "frameComboBox", "codeRateComboBox", "mikeComboBox",
                                     "systemAudioComboBox"}) {
                if (findChild(dialog, QString::fromUtf8(name))->isEnabled())
                    open.controls << QString::fromUtf8(name);
            }
            click(findChild(dialog, QStringLiteral("quitButton")));
        });
        window->on_settingBtn_clicked();
        EXPECT_TRUE(*ran) << "no settings dialog";
        window->onPrimaryScreenChanged();
        open.outputWidth = config_get_uint(profile, "Video", "OutputCX");
        return open;
    };

    push.ingest.setHold(8s);
    ASSERT_TRUE(pressStartAndChooseRoom(window));
    ASSERT_TRUE(waitFor([&] { return push.ingest.connectionsHeld() == 1; }, 30s));
    ASSERT_EQ(startButton(window)->text(), QStringLiteral("正在连接"));
    const Open connecting = openToChange();
    EXPECT_TRUE(connecting.controls.isEmpty()) << connecting.controls.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(connecting.outputWidth, 640u);

    ASSERT_TRUE(waitFor([&] { return startButton(window)->text() == QStringLiteral("停止直播"); }, 30s));
    clickStopAndConfirm(window);
    ASSERT_TRUE(waitFor([&] { return startButton(window)->isEnabled() && !window->outputHandler->StreamRunning(); }, 20s));
    const Open stopped = openToChange();
    EXPECT_EQ(stopped.controls.size(), 5) << stopped.controls.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(stopped.outputWidth, screenWidth);
}

// libobs reconnects a stream that was lost; a server that turns every new
// connection away makes it give up.
TEST(GoLiveStreamTest, ReconnectsOfALostStreamAreShownUntilLibobsGivesUp)
{
    PushThroughIngest push;
    ASSERT_NE(push.window, nullptr);
    TcpForwarder& ingest = push.ingest;
    mainwindow* window = push.window;
    config_t* profile = window->GetProfileConfig();
    config_set_bool(profile, "Output", "Reconnect", true);
    config_set_uint(profile, "Output", "RetryDelay", 1);
    config_set_uint(profile, "Output", "MaxRetries", 2);

    ASSERT_TRUE(pressStartAndChooseRoom(window));
    ASSERT_TRUE(waitFor([&] { return startButton(window)->text() == QStringLiteral("停止直播"); }, 30s));
    // More than the first seconds of a stream, which a server that refuses
    // publishes never takes.
    ASSERT_TRUE(waitFor([&] { return obs_output_get_total_frames(window->outputHandler->streamOutput) >= 120; }, 30s));
    ASSERT_TRUE(window->statusBar->currentMessage().isEmpty());

    const Answer lost = answerMessageBox(QStringLiteral("cancelButton"), [&] {
        EXPECT_EQ(startButton(window)->text(), QStringLiteral("开始直播"));
        EXPECT_TRUE(window->statusBar->currentMessage().isEmpty()) << "the bar still tells of reconnects";
    });
    ingest.refuseNew(true);
    ingest.cutAll();
    EXPECT_TRUE(waitFor([&] { return window->statusBar->currentMessage() == QStringLiteral("推流连接中断，正在重连…"); },
                        20s));
    EXPECT_TRUE(window->statusBar->isVisible());
    screenshot("golive-reconnecting");
    ASSERT_TRUE(waitShown(lost, 60s));
    EXPECT_EQ(*lost.text, QStringLiteral("您已与服务端断开连接"));
    EXPECT_EQ(*lost.confirmText, QStringLiteral("重连"));
    EXPECT_GE(ingest.connectionsAccepted(), 3) << "libobs gave up without reconnecting";
    EXPECT_FALSE(window->outputHandler->StreamRunning());
}

TEST(GoLiveStreamTest, ServerThatRefusesEveryPublishIsToldAsAFailedPush)
{
    PushThroughIngest push(RtmpServer::RefusesPublishes);
    ASSERT_NE(push.window, nullptr);
    RtmpServer& rtmp = push.rtmp;
    TcpForwarder& ingest = push.ingest;
    mainwindow* window = push.window;

    ASSERT_TRUE(pressStartAndChooseRoom(window));
    const Answer failure = answerMessageBox(QStringLiteral("confirmButton"));
    ASSERT_TRUE(waitShown(failure, 60s)) << "no word of the refusal";
    EXPECT_EQ(*failure.text, QStringLiteral("连接推流服务器失败"));
    EXPECT_EQ(startButton(window)->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(startButton(window)->isEnabled());
    EXPECT_FALSE(window->outputHandler->StreamRunning());
    EXPECT_EQ(ingest.connectionsAccepted(), 3) << "the first connect and two silent retries";
    EXPECT_TRUE(window->statusBar->currentMessage().isEmpty());
    // The server opens a recording for each refused publish, and keeps it empty.
    for (const std::string& recording : rtmp.recordings())
        EXPECT_EQ(std::filesystem::file_size(recording), 0u) << recording;
}

TEST(GoLiveStreamTest, GoLiveReplyArrivingAfterLogoutPutsNothingOnAir)
{
    RtmpServer rtmp;
    CastrelSim sim({}, rtmp.url());
    mainwindow* window = signedInWindow(sim);
    ASSERT_NE(window, nullptr);
    LogLines log;

    // The platform takes its time to grant the room; the host signs out meanwhile.
    ASSERT_TRUE(sim.setVariant(R"({"name": "slow", "call": "goLive", "code": 0, "delay_ms": 2000})"));
    ASSERT_TRUE(pressStartAndChooseRoom(window));
    ASSERT_EQ(startButton(window)->text(), QStringLiteral("正在连接"));
    const Answer logout = answerMessageBox(QStringLiteral("confirmButton"));
    window->logoutActionTriggered();
    ASSERT_TRUE(*logout.shown);
    ASSERT_FALSE(window->isVisible());
    ModalWatch boxes;

    EXPECT_TRUE(log.waitFor(QStringLiteral("开播结果已过期"), 20s));
    EXPECT_TRUE(window->broadcast.room().empty());
    EXPECT_FALSE(obs_output_active(window->outputHandler->streamOutput));
    EXPECT_FALSE(rtmp.waitForPublishes(1, 3s)) << "a stream reached the server";

    // The next sign-in finds the window idle.
    ASSERT_TRUE(signIn());
    ASSERT_EQ(openMainWindow(), window);
    EXPECT_EQ(startButton(window)->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(startButton(window)->isEnabled());
    EXPECT_FALSE(window->ui->myRoomLink->isVisible());
    EXPECT_TRUE(withoutUpdateCheck(boxes.texts()).isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
}

} // namespace
