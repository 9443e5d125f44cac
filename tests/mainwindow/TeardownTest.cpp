// The program's ways out on the real libobs: closing while live, quitting
// after a logout hid the window, and a termination signal. Each ends with
// the application object's own teardown, whose libobs lines must report
// nothing left over and nothing released twice.

#include "EngineWindowFixture.h"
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

#include <QSignalSpy>
#include <QTimer>

#include <csignal>

using namespace quorvel::test;

namespace {

// The exit and logout questions are confirmed; the boxes nobody here
// answers otherwise (no chat server runs) are declined.
QString answerFor(const QString& text)
{
    const bool question = text == QStringLiteral("确认退出？") || text == QStringLiteral("您确定要注销么？");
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
    const std::string room = currentRoomId;
    ASSERT_TRUE(gui::waitFor([&] { return sim.sessionsInRoom(room) == 1; }, 20s)) << "the chat session follows";
    ASSERT_NE(window->outputHandler, nullptr);
    obs_output_t* output = window->outputHandler->streamOutput;
    OBSWeakOutputAutoRelease watched = obs_output_get_weak_output(output);
    ASSERT_TRUE(gui::waitFor([&] { return obs_output_get_total_frames(output) >= 30; }, 30s));
    ASSERT_TRUE(window->statusBar && window->statusBar->isVisible()) << "the status bar follows the output";

    MessageLog boxes(answerFor);
    QSignalSpy quit(window, SIGNAL(quit()));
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
    EXPECT_TRUE(currentRoomId.empty());
    EXPECT_TRUE(sceneFileHolds("Closing picture"));
    watched = nullptr; // this test's own hold on the output
    expectCleanEngineShutdown(log);

    ASSERT_TRUE(rtmp.waitForRecordings(1, 10s));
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
    expectCleanEngineShutdown(log);
    EXPECT_TRUE(sceneFileHolds("Third")) << "the scene is saved on the way out";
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
