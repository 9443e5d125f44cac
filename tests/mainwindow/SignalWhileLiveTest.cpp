// A termination signal while live (the installer's SIGTERM, Ctrl-C's SIGINT,
// the SIGHUP of a terminal or session that went away) takes the program's
// close: the broadcast ends at the server and in the chat, the scene is
// saved, libobs goes down whole, and the event loop ends with status 0.

#include "EngineWindowFixture.h"
#include "GoLiveTestSupport.h"
#include "SceneTestSupport.h"

#include "ObsManager.h"
#include "OutputHandlers.h"
#include "RtmpServer.h"
#include "TestSupport.h"
#include "mainwindow.h"

#include "Ffprobe.h"
#include "GuiDriver.h"

#include <QStringList>
#include <QTimer>

#include <csignal>
#include <mutex>

using namespace quorvel::test;

namespace {

std::mutex loggedGuard;
QStringList logged;

void keepLine(QtMsgType, const QMessageLogContext&, const QString& line)
{
    std::lock_guard<std::mutex> lock(loggedGuard);
    logged << line;
}

bool wasLogged(const QString& text)
{
    std::lock_guard<std::mutex> lock(loggedGuard);
    return logged.join(QLatin1Char('\n')).contains(text);
}

class SignalWhileLive : public ::testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(SignalWhileLive, TakesTheCloseAndEndsWithStatusZero)
{
    const auto [signal, name] = GetParam();
    RtmpServer rtmp;
    CastrelSim sim({}, rtmp.url());
    golive::pointAt(sim);
    ASSERT_TRUE(golive::signIn());
    mainwindow* window = golive::openMainWindow();
    ASSERT_NE(window, nullptr);
    addSource(window, "image_source", "Picture before the signal");
    ASSERT_TRUE(golive::pressStartAndChooseRoom(window));
    ASSERT_TRUE(gui::waitFor([&] { return golive::startButton(window)->text() == QStringLiteral("停止直播"); }, 30s));
    const std::string room = window->broadcast.room();
    ASSERT_TRUE(gui::waitFor([&] { return sim.sessionsInRoom(room) == 1; }, 20s));
    ASSERT_TRUE(gui::waitFor([&] { return obs_output_get_total_frames(window->outputHandler->streamOutput) >= 30; },
                             30s));

    ObsManager& app = *ObsManager::instance();
    ASSERT_TRUE(app.quitOnSignals());
    const QtMessageHandler previous = qInstallMessageHandler(keepLine);
    QTimer::singleShot(0, [signal = signal] { std::raise(signal); });
    // A program that ignores the signal is ended by this test instead.
    QTimer::singleShot(60000, [&app] { app.exit(99); });
    EXPECT_EQ(app.exec(), 0);
    qInstallMessageHandler(previous);

    EXPECT_TRUE(wasLogged(QStringLiteral("Quitting on a termination signal (%1)").arg(QLatin1String(name))));
    EXPECT_TRUE(wasLogged(QStringLiteral("Closing while live: the broadcast ends first")));
    EXPECT_TRUE(gui::waitFor([&] { return sim.sessions() == 0; }, 20s)) << "the chat session outlived the close";
    EXPECT_NE(readFile(sceneFilePath()).find("Picture before the signal"), std::string::npos);
    ASSERT_TRUE(rtmp.waitForPublishes(1, 10s));
    const ProbeResult probe = ffprobe(rtmp.recordings().front());
    EXPECT_TRUE(probe.ok) << "the recording of the stream is whole: " << probe.error;
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, SignalWhileLive,
                         ::testing::Values(std::make_pair(SIGHUP, "SIGHUP"), std::make_pair(SIGINT, "SIGINT"),
                                           std::make_pair(SIGTERM, "SIGTERM")),
                         [](const auto& info) { return std::string(info.param.second); });

} // namespace
