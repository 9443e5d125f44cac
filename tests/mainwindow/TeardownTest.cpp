// The program's ways out on the real libobs: closing while live, quitting
// after a logout hid the window, and a termination signal. Each ends with
// the application object's own teardown, whose libobs lines must report
// nothing left over and nothing released twice.

#include "EngineWindowFixture.h"
#include "FailingEncoder.h"
#include "Ffprobe.h"
#include "GoLiveTestSupport.h"
#include "SceneTestSupport.h"

#include "ObsManager.h"
#include "OutputHandlers.h"
#include "RtmpServer.h"
#include "StatusBar.h"
#include "TestSupport.h"
#include "mainwindow.h"

#include "GuiDriver.h"
#include "LiveArgs.h"
#include "Loopback.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <csignal>
#include <thread>

using namespace quorvel::test;

namespace {

// The exit and logout questions are confirmed; the boxes nobody here
// answers otherwise (no chat server runs) are declined.
QString answerFor(const QString& text)
{
    const bool question = text == QStringLiteral("确认退出？") || text == QStringLiteral("您确定要注销么？")
                          || text == QStringLiteral("您正在直播，确定要注销么？");
    return question ? QStringLiteral("confirmButton") : QStringLiteral("cancelButton");
}

// The last lines libobs writes: the application object's teardown.
void expectCleanEngineShutdown(const StderrCapture& log)
{
    ObsManager::instance()->shutdownEngine();
    const std::string text = log.text();
    EXPECT_EQ(text.find("were remaining"), std::string::npos) << text;
    EXPECT_EQ(text.find("Double destroy"), std::string::npos) << text;
    // A bare engine with our modules loaded leaves nothing behind, so
    // whatever the count shows was left by the program.
    EXPECT_NE(text.find("Number of memory leaks: 0\n"), std::string::npos) << text;
}

bool sceneFileHolds(const std::string& text)
{
    return readFile(sceneFilePath()).find(text) != std::string::npos;
}

} // namespace

TEST(TeardownTest, ClosingWhileLiveEndsTheStreamAndTheChatThenSavesAndQuits)
{
    RtmpServer rtmp;
    CastrelSim sim({}, rtmp.url());
    golive::pointAt(sim);
    StderrCapture log;
    ASSERT_TRUE(golive::signIn());
    mainwindow* window = golive::openMainWindow();
    ASSERT_NE(window, nullptr);
    addSource(window, "image_source", "Closing picture");

    ASSERT_TRUE(golive::pressStartAndChooseRoom(window));
    ASSERT_TRUE(gui::waitFor([&] { return golive::startButton(window)->text() == QStringLiteral("停止直播"); }, 30s));
    const std::string room = window->broadcast.room();
    ASSERT_TRUE(gui::waitFor([&] { return sim.sessionsInRoom(room) == 1; }, 20s)) << "the chat session follows";
    ASSERT_NE(window->outputHandler, nullptr);
    obs_output_t* output = window->outputHandler->streamOutput;
    OBSWeakOutputAutoRelease watched = obs_output_get_weak_output(output);
    ASSERT_TRUE(gui::waitFor([&] { return obs_output_get_total_frames(output) >= 30; }, 30s));
    ASSERT_TRUE(window->statusBar && window->statusBar->isVisible()) << "the status bar follows the output";

    MessageLog boxes(answerFor);
    QSignalSpy quit(window, SIGNAL(quit()));
    // The close may delete the window while the waits below run.
    const QPointer<mainwindow> closing(window);
    gui::click(gui::findChild(window, QStringLiteral("closeBtn")));
    ASSERT_TRUE(gui::waitFor([&] { return quit.count() == 1; }));

    // Ended by the stream output itself and by the chat session's own
    // logout, before the teardown lets them go.
    EXPECT_TRUE(gui::waitFor(
        [&] {
            OBSOutputAutoRelease still = obs_weak_output_get_output(watched);
            return !still || !obs_output_active(still);
        },
        30s))
        << "the stream still runs after the close";
    EXPECT_TRUE(gui::waitFor([&] { return sim.sessions() == 0; }, 20s)) << "the chat session outlived the close";
    EXPECT_TRUE(!closing || closing->broadcast.room().empty());
    EXPECT_TRUE(sceneFileHolds("Closing picture"));
    watched = nullptr; // this test's own hold on the output
    expectCleanEngineShutdown(log);

    ASSERT_TRUE(rtmp.waitForPublishes(1, 10s));
    const ProbeResult probe = ffprobe(rtmp.recordings().front());
    EXPECT_TRUE(probe.ok) << "the recording of the stream is whole: " << probe.error;
}

TEST(TeardownTest, QuitAfterLogoutReleasesEachEngineObjectOnce)
{
    StderrCapture log;
    MessageLog boxes(answerFor);
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    for (const char* name : {"First", "Second", "Third"})
        addSource(window, "image_source", name);
    // A media source brings a volume control of its own to let go.
    addSource(window, "ffmpeg_source", "Clip");
    ASSERT_TRUE(gui::waitFor([&] { return rowNames(window).size() == 4; }));
    ASSERT_TRUE(gui::waitFor([&] { return window->mediaFaders.count("Clip") == 1; }));

    window->logoutActionTriggered();
    ASSERT_FALSE(window->isVisible()) << "the logout hides the window";

    // The login window the logout showed is closed: the program quits.
    auto* login = gui::find<QWidget>(QStringLiteral("LoginWindow"));
    ASSERT_NE(login, nullptr);
    ASSERT_TRUE(login->isVisible());
    ObsManager& app = *ObsManager::instance();
    QTimer::singleShot(0, [] { gui::click(gui::findWidget(QStringLiteral("closeButton"))); });
    QTimer::singleShot(30000, [&app] { app.exit(99); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(sceneFileHolds("Third")) << "the scene is saved on the way out";
    expectCleanEngineShutdown(log);
}

TEST(TeardownTest, TeardownEndsTheStatusBarBeforeTheOutputGoes)
{
    StderrCapture log;
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->statusBar, nullptr);
    ASSERT_NE(window->outputHandler, nullptr);
    // The bar follows the stream output, as during a broadcast.
    window->statusBar->OnStreamBegin(window->outputHandler->streamOutput);
    ASSERT_FALSE(window->statusBar->findChildren<QTimer*>().isEmpty());

    window->Shutdown();
    EXPECT_EQ(window->outputHandler, nullptr);
    EXPECT_TRUE(window->statusBar->findChildren<QTimer*>().isEmpty()) << "the bar follows an output that is gone";
    // A refresh now would read the output that was let go.
    window->statusBar->UpdateStatusBar();
    expectCleanEngineShutdown(log);
}

// The push connects through a slow ingest (every new connection waits 8 s
// before it reaches nginx-rtmp), and the host signs out meanwhile: on the
// first connect and on a silent retry after a refused one.
TEST(TeardownTest, LogoutWhileThePushConnectsSendsNothingAndTheProgramThenQuitsCleanlyOnSigterm)
{
    RtmpServer rtmp;
    TcpForwarder ingest(rtmp.port(), 8s);
    CastrelSim sim({}, "rtmp://127.0.0.1:" + std::to_string(ingest.port()) + "/live");
    golive::pointAt(sim);
    StderrCapture log;
    MessageLog boxes(answerFor);

    struct Case {
        const char* road;
        int refusedFirst; // connections the ingest turns away before it holds one
    };
    const Case cases[] = {{"the first connect", 0}, {"a silent retry", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        ASSERT_TRUE(golive::signIn());
        mainwindow* window = golive::openMainWindow();
        ASSERT_NE(window, nullptr);
        obs_output_t* output = window->outputHandler->streamOutput;
        const int earlier = ingest.connectionsAccepted();
        ingest.refuseNext(c.refusedFirst);

        ASSERT_TRUE(golive::pressStartAndChooseRoom(window));
        ASSERT_TRUE(gui::waitFor(
            [&] {
                return ingest.connectionsAccepted() == earlier + c.refusedFirst + 1 && ingest.connectionsHeld() == 1;
            },
            30s));
        EXPECT_EQ(golive::startButton(window)->text(), QStringLiteral("正在连接"));
        const uint64_t sent = ingest.bytesToServer();

        window->logoutActionTriggered();
        ASSERT_FALSE(window->isVisible());
        EXPECT_FALSE(window->outputHandler->StreamRunning()) << "the push goes on connecting behind the login window";
        EXPECT_TRUE(window->broadcast.room().empty());

        // Once the hold is over, nothing comes through: no stream, no chat.
        EXPECT_TRUE(gui::waitFor([&] { return ingest.connectionsHeld() == 0; }, 20s));
        EXPECT_FALSE(gui::waitFor([&] { return ingest.bytesToServer() > sent || obs_output_active(output); }, 3s))
            << "the stream reached the server after the logout";
        EXPECT_TRUE(rtmp.recordings().empty());
        EXPECT_EQ(sim.sessions(), 0);
        EXPECT_FALSE(window->statusBar->isVisible());
        EXPECT_FALSE(window->liveArgs->isVisible());
    }
    EXPECT_EQ(std::count(boxes.texts.begin(), boxes.texts.end(), "您正在直播，确定要注销么？"), 2);

    ObsManager& app = *ObsManager::instance();
    ASSERT_TRUE(app.quitOnSignals());
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    QTimer::singleShot(30000, [&app] { app.exit(99); });
    EXPECT_EQ(app.exec(), 0);
    expectCleanEngineShutdown(log);
    EXPECT_TRUE(rtmp.recordings().empty());
}

TEST(TeardownTest, TerminationSignalQuitsThroughTheNormalClose)
{
    StderrCapture log;
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    addSource(window, "image_source", "Dragged");
    ASSERT_TRUE(gui::waitFor([&] { return sceneFileHolds("Dragged") && !window->projectDirty; }));
    // Moved as a drag in the preview moves it, with no save asked for yet.
    const vec2 position = {321, 123};
    obs_sceneitem_set_pos(findItem(window, "Dragged"), &position);
    ASSERT_FALSE(sceneFileHolds("321"));

    ObsManager& app = *ObsManager::instance();
    ASSERT_TRUE(app.quitOnSignals());
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    // A program that ignores the signal is ended by this test instead.
    QTimer::singleShot(30000, [&app] { app.exit(99); });
    EXPECT_EQ(app.exec(), 0);

    EXPECT_TRUE(sceneFileHolds("321")) << readFile(sceneFilePath());
    expectCleanEngineShutdown(log);
    char path[512];
    ASSERT_GT(userConfigPath(path, sizeof(path), "QuorvelCastrel/global.ini"), 0);
    EXPECT_NE(readFile(path).find("LastVersion="), std::string::npos) << "global.ini is saved";
}

// The stream's encoder gives out on its first picture: the host is told in
// the encoder's words, and every way on from there (quit, logout, a new
// sign-in, going live again with a working encoder) ends with libobs left
// with nothing. Whoever hears the stream's "stop" may be slow to return (a
// listener of the test's takes its time, as a busy machine makes any
// listener do): the next broadcast still sends pictures.
class AfterAnEncoderFailure : public ::testing::TestWithParam<std::string> {};

TEST_P(AfterAnEncoderFailure, TheHostIsToldAndTheProgramEndsCleanly)
{
    RtmpServer rtmp;
    CastrelSim sim({}, rtmp.url());
    golive::pointAt(sim);
    StderrCapture log;
    MessageLog boxes(answerFor);
    ASSERT_TRUE(golive::signIn());
    mainwindow* window = golive::openMainWindow();
    ASSERT_NE(window, nullptr);
    registerFailingEncoder();
    config_t* profile = window->GetProfileConfig();
    config_set_string(profile, "Output", "Mode", "Advanced");
    config_set_string(profile, "AdvOut", "Encoder", kFailingEncoderId);
    ASSERT_TRUE(window->ResetOutputHandler());
    OBSSignal slowListener(obs_output_get_signal_handler(window->outputHandler->streamOutput), "stop",
                           [](void*, calldata_t*) { std::this_thread::sleep_for(300ms); }, nullptr);

    const std::string told = "编码器发生错误，推流已停止";
    ASSERT_TRUE(golive::pressStartAndChooseRoom(window));
    ASSERT_TRUE(gui::waitFor([&] { return std::count(boxes.texts.begin(), boxes.texts.end(), told) == 1; }, 60s))
        << "the encoder's failure was not told";
    EXPECT_EQ(golive::startButton(window)->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(golive::startButton(window)->isEnabled());
    EXPECT_FALSE(window->outputHandler->StreamRunning());
    slowListener.Disconnect();

    ObsManager& app = *ObsManager::instance();
    QTimer::singleShot(60000, [&app] { app.exit(99); });
    const std::string way = GetParam();
    if (way == "Quit") {
        QSignalSpy quit(window, SIGNAL(quit()));
        gui::click(gui::findChild(window, QStringLiteral("closeBtn")));
        ASSERT_TRUE(gui::waitFor([&] { return quit.count() == 1; }));
    } else if (way == "GoLiveAgainThenQuit") {
        // The host picks a working encoder in the settings and goes live
        // again; closing the window then ends that broadcast.
        config_set_string(profile, "AdvOut", "Encoder", "obs_x264");
        ASSERT_TRUE(window->ResetOutputHandler());
        const size_t publishes = rtmp.publishes();
        ASSERT_TRUE(golive::pressStartAndChooseRoom(window));
        ASSERT_TRUE(gui::waitFor(
            [&] { return golive::startButton(window)->text() == QStringLiteral("停止直播"); }, 30s));
        ASSERT_TRUE(rtmp.waitForPublishes(publishes + 1, 20s)) << rtmp.errorLog();
        EXPECT_TRUE(gui::waitFor(
            [&] { return obs_output_get_total_frames(window->outputHandler->streamOutput) >= 30; }, 30s))
            << "no pictures went out";
        QSignalSpy quit(window, SIGNAL(quit()));
        gui::click(gui::findChild(window, QStringLiteral("closeBtn")));
        ASSERT_TRUE(gui::waitFor([&] { return quit.count() == 1; }));
        const ProbeResult probe = ffprobe(rtmp.recordings().back());
        ASSERT_TRUE(probe.ok) << probe.error;
        const ProbedStream* video = probe.stream("video");
        ASSERT_NE(video, nullptr) << "the server got no pictures";
        EXPECT_GE(video->packets, 30);
    } else if (way == "LogoutThenQuit") {
        window->logoutActionTriggered();
        ASSERT_FALSE(window->isVisible());
        QTimer::singleShot(0, [] { gui::click(gui::findWidget(QStringLiteral("closeButton"))); });
        EXPECT_EQ(app.exec(), 0);
    } else {
        window->logoutActionTriggered();
        ASSERT_FALSE(window->isVisible());
        ASSERT_TRUE(golive::signIn());
        ASSERT_EQ(golive::openMainWindow(), window);
        EXPECT_EQ(golive::startButton(window)->text(), QStringLiteral("开始直播"));
        EXPECT_TRUE(golive::startButton(window)->isEnabled());
        ASSERT_TRUE(app.quitOnSignals());
        QTimer::singleShot(0, [] { std::raise(SIGTERM); });
        EXPECT_EQ(app.exec(), 0);
    }
    expectCleanEngineShutdown(log);
}

INSTANTIATE_TEST_SUITE_P(TeardownTest, AfterAnEncoderFailure,
                         ::testing::Values("Quit", "LogoutThenQuit", "SignInAgainThenTerminate",
                                           "GoLiveAgainThenQuit"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
