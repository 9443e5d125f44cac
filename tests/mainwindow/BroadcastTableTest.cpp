// Every event of a broadcast delivered in every state of it, on the real main
// window signed in against castrel-sim and pushing to nginx-rtmp through a
// loopback ingest that can hold or refuse connections. The states are reached
// the way a host reaches them; the output's and the platform's events come
// through the window's own entry points, as libobs's signal handlers and the
// platform's answer deliver them.

#include "GoLiveTestSupport.h"
#include "Loopback.h"
#include "OutputHandlers.h"
#include "RtmpServer.h"
#include "StatusBar.h"
#include "UpdateServer.h"

#include <obs.h>

using namespace quorvel::test;
using namespace quorvel::test::golive;

namespace {

using State = Broadcast::State;

constexpr const char* kRoom = "1001";

enum class Event {
    GoLiveClick,
    RoomGranted,
    RoomRefused,
    OutputStarting,
    OutputStarted,
    OutputFailed,
    OutputReconnecting,
    OutputReconnected,
    OutputStopping,
    OutputStopped,
    OutputLost,
    StopClick,
    Logout,
    SignOut,
    ChatDisconnect,
    Minimise,
};

const char* eventName(Event event)
{
    static const char* const names[] = {"go-live click", "room granted",  "room refused",   "output starting",
                                        "output started", "output failed", "reconnecting",   "reconnected",
                                        "output stopping", "output stopped", "output lost", "stop click",
                                        "logout",          "sign-out",      "chat disconnect", "minimise and restore"};
    return names[int(event)];
}

// What a cell expects: the state at once, the state once the stream output's
// own reports are in, and the message box the event brings ("" for none).
struct Cell {
    State from;
    Event event;
    State atOnce;
    State settled;
    const char* box;
};

constexpr State I = State::Idle;
constexpr State Q = State::Requesting;
constexpr State C = State::Connecting;
constexpr State L = State::Live;
constexpr State R = State::Retrying;
constexpr State S = State::Stopping;

const char* const kStopQuestion = "您正在直播，是否停止？";
const char* const kRefusal = "该直播间已被封禁";
const char* const kLost = "您已与服务端断开连接";
const char* const kLogoutLive = "您正在直播，确定要注销么？";
const char* const kLogout = "您确定要注销么？";
const char* const kSignOut = "网络连接失败";

// clang-format off
const Cell kCells[] = {
    // The go-live button: a chooser when idle, the stop question while on
    // air (declined here), nothing while it is off.
    {I, Event::GoLiveClick, Q, L, ""},
    {Q, Event::GoLiveClick, Q, L, ""},
    {C, Event::GoLiveClick, C, L, ""},
    {L, Event::GoLiveClick, L, L, kStopQuestion},
    {R, Event::GoLiveClick, R, L, ""},
    {S, Event::GoLiveClick, S, I, ""},
    // The platform's answer counts only while the window waits for it.
    {I, Event::RoomGranted, I, I, ""},
    {Q, Event::RoomGranted, C, L, ""},
    {C, Event::RoomGranted, C, L, ""},
    {L, Event::RoomGranted, L, L, ""},
    {R, Event::RoomGranted, R, L, ""},
    {S, Event::RoomGranted, S, I, ""},
    {I, Event::RoomRefused, I, I, ""},
    {Q, Event::RoomRefused, I, I, kRefusal},
    {C, Event::RoomRefused, C, L, ""},
    {L, Event::RoomRefused, L, L, ""},
    {R, Event::RoomRefused, R, L, ""},
    {S, Event::RoomRefused, S, I, ""},
    // A delayed start changes nothing the start itself doesn't.
    {I, Event::OutputStarting, I, I, ""},
    {Q, Event::OutputStarting, Q, L, ""},
    {C, Event::OutputStarting, L, L, ""},
    {L, Event::OutputStarting, L, L, ""},
    {R, Event::OutputStarting, L, L, ""},
    {S, Event::OutputStarting, S, I, ""},
    // An output the window doesn't want on air is ended, not shown.
    {I, Event::OutputStarted, I, I, ""},
    {Q, Event::OutputStarted, Q, L, ""},
    {C, Event::OutputStarted, L, L, ""},
    {L, Event::OutputStarted, L, L, ""},
    {R, Event::OutputStarted, L, L, ""},
    {S, Event::OutputStarted, S, I, ""},
    // A failed connect is retried silently (the output still runs here, so
    // the retry waits on it).
    {I, Event::OutputFailed, I, I, ""},
    {Q, Event::OutputFailed, Q, L, ""},
    {C, Event::OutputFailed, R, L, ""},
    {L, Event::OutputFailed, R, R, ""},
    {R, Event::OutputFailed, R, L, ""},
    {S, Event::OutputFailed, I, I, ""},
    // libobs's own reconnects show on the status bar and change no state.
    {I, Event::OutputReconnecting, I, I, ""},
    {Q, Event::OutputReconnecting, Q, L, ""},
    {C, Event::OutputReconnecting, C, L, ""},
    {L, Event::OutputReconnecting, L, L, ""},
    {R, Event::OutputReconnecting, R, L, ""},
    {S, Event::OutputReconnecting, S, I, ""},
    {I, Event::OutputReconnected, I, I, ""},
    {Q, Event::OutputReconnected, Q, L, ""},
    {C, Event::OutputReconnected, C, L, ""},
    {L, Event::OutputReconnected, L, L, ""},
    {R, Event::OutputReconnected, R, L, ""},
    {S, Event::OutputReconnected, S, I, ""},
    // A delayed stop concerns only a stop asked for.
    {I, Event::OutputStopping, I, I, ""},
    {Q, Event::OutputStopping, Q, L, ""},
    {C, Event::OutputStopping, C, L, ""},
    {L, Event::OutputStopping, L, L, ""},
    {R, Event::OutputStopping, R, L, ""},
    {S, Event::OutputStopping, S, I, ""},
    // An output that ended by itself ends the broadcast; the real output,
    // which still runs, is asked to end.
    {I, Event::OutputStopped, I, I, ""},
    {Q, Event::OutputStopped, Q, L, ""},
    {C, Event::OutputStopped, S, I, ""},
    {L, Event::OutputStopped, S, I, ""},
    {R, Event::OutputStopped, S, I, ""},
    {S, Event::OutputStopped, I, I, ""},
    {I, Event::OutputLost, I, I, ""},
    {Q, Event::OutputLost, Q, L, ""},
    {C, Event::OutputLost, S, I, kLost},
    {L, Event::OutputLost, S, I, kLost},
    {R, Event::OutputLost, S, I, kLost},
    {S, Event::OutputLost, I, I, ""},
    // The stop: the button and its question, confirmed.
    {I, Event::StopClick, I, I, ""},
    {Q, Event::StopClick, Q, L, ""},
    {C, Event::StopClick, C, L, ""},
    {L, Event::StopClick, S, I, kStopQuestion},
    {R, Event::StopClick, R, L, ""},
    {S, Event::StopClick, S, I, ""},
    // Logout and sign-out end everything, and hide the window.
    {I, Event::Logout, I, I, kLogout},
    {Q, Event::Logout, I, I, kLogout},
    {C, Event::Logout, S, I, kLogoutLive},
    {L, Event::Logout, S, I, kLogoutLive},
    {R, Event::Logout, S, I, kLogoutLive},
    {S, Event::Logout, S, I, kLogout},
    {I, Event::SignOut, I, I, ""},
    {Q, Event::SignOut, I, I, kSignOut},
    {C, Event::SignOut, C, L, ""},
    {L, Event::SignOut, L, L, ""},
    {R, Event::SignOut, R, L, ""},
    {S, Event::SignOut, S, I, ""},
    // The chat server drops the guest: reconnected silently while live.
    {I, Event::ChatDisconnect, I, I, ""},
    {Q, Event::ChatDisconnect, Q, L, ""},
    {C, Event::ChatDisconnect, C, L, ""},
    {L, Event::ChatDisconnect, L, L, ""},
    {R, Event::ChatDisconnect, R, L, ""},
    {S, Event::ChatDisconnect, S, I, ""},
    // A restore is a show: the link to the room stays while on air.
    {I, Event::Minimise, I, I, ""},
    {Q, Event::Minimise, Q, L, ""},
    {C, Event::Minimise, C, L, ""},
    {L, Event::Minimise, L, L, ""},
    {R, Event::Minimise, R, L, ""},
    {S, Event::Minimise, S, I, ""},
};
// clang-format on

const char* const kIdleText = "开始直播";
const char* const kLiveText = "停止直播";

// The servers of one cell and the demo host's window, signed in against them.
// The login window a logout shows checks for updates: an update server with
// nothing newer keeps that check from asking anything.
struct Road {
    explicit Road(const UpdateServer& updates)
        : ingest(rtmp.port(), 0ms)
        , sim({}, "rtmp://127.0.0.1:" + std::to_string(ingest.port()) + "/live")
    {
        ::setenv("QUORVEL_UPDATE_BASE_URL", updates.baseUrl().c_str(), 1);
        pointAt(sim);
        EXPECT_TRUE(signIn());
        window = openMainWindow();
    }

    State state() const { return window->broadcast.state(); }

    // Brings the window to the state, as a host would.
    ::testing::AssertionResult reach(State target)
    {
        if (target == I)
            return ::testing::AssertionSuccess();
        if (target == Q && !sim.setVariant(R"({"name": "slow", "call": "goLive", "code": 0, "delay_ms": 3000})"))
            return ::testing::AssertionFailure() << "no slow variant";
        if (target == C)
            ingest.setHold(6s);
        if (target == R) {
            ingest.refuseNext(1);
            ingest.setHold(6s);
        }
        if (!pressStartAndChooseRoom(window))
            return ::testing::AssertionFailure() << "no room chooser";
        // Stopping is reached from Live.
        const State wanted = target == S ? L : target;
        const auto there = [&](std::chrono::milliseconds limit) {
            return waitFor([&] { return state() == wanted; }, limit);
        };
        switch (target) {
        case Q:
            if (!there(0ms))
                return ::testing::AssertionFailure() << "not requesting";
            return ::testing::AssertionSuccess();
        case C:
            if (!waitFor([&] { return ingest.connectionsHeld() == 1; }, 30s) || state() != C)
                return ::testing::AssertionFailure() << "not connecting: " << Broadcast::name(state());
            return ::testing::AssertionSuccess();
        case R:
            if (!waitFor([&] { return ingest.connectionsHeld() == 1 && state() == R; }, 30s))
                return ::testing::AssertionFailure() << "not retrying: " << Broadcast::name(state());
            return ::testing::AssertionSuccess();
        default:
            break;
        }
        if (!there(30s) || !rtmp.waitForPublishes(1, 20s))
            return ::testing::AssertionFailure() << "not live: " << Broadcast::name(state()) << rtmp.errorLog();
        if (target == L)
            return ::testing::AssertionSuccess();
        // Stopping lasts from the stop until the output's end reaches the
        // window: the end is queued for the GUI thread, and the event goes
        // in before it is handled.
        window->StopStreaming();
        if (state() != S)
            return ::testing::AssertionFailure() << "not stopping: " << Broadcast::name(state());
        return ::testing::AssertionSuccess();
    }

    // Delivers the event; a message box it brings is answered and its text
    // kept.
    void deliver(Event event)
    {
        const auto answered = [&](const QString& button) {
            return answerMessageBox(button, [] {});
        };
        switch (event) {
        case Event::GoLiveClick: {
            // The chooser is answered with its first room; the stop question
            // is declined.
            std::shared_ptr<bool> chooser;
            if (state() == I)
                chooser = answerNextModal(QStringLiteral("confirmBtn"));
            ModalWatch boxes;
            click(startButton(window));
            boxTexts = boxes.texts();
            break;
        }
        case Event::RoomGranted:
            // The platform's own answer (it carries the push addresses)
            // where one is awaited; a late one to the last request elsewhere.
            if (state() == Q)
                waitFor([&] { return state() != Q; }, 10s);
            else
                window->goLiveAnswered(window->broadcast.lastRequest(), kRoom, 0, "");
            break;
        case Event::RoomRefused:
        case Event::SignOut: {
            const bool signOut = event == Event::SignOut;
            // Only the answer awaited brings a box.
            Answer box;
            if (state() == Q)
                box = answered(QStringLiteral("confirmButton"));
            window->goLiveAnswered(window->broadcast.lastRequest(), kRoom, signOut ? ConnectionLostCode : 3,
                                   signOut ? kSignOut : kRefusal);
            takeBox(box);
            break;
        }
        case Event::OutputStarting:
            window->StreamDelayStarting(5);
            break;
        case Event::OutputStarted:
            window->StreamingStart();
            break;
        case Event::OutputFailed:
            if (state() == C || state() == R) {
                // The held connect fails for real; the silent retry's
                // connect is held again.
                const int before = ingest.connectionsAccepted();
                ingest.cutAll();
                waitFor([&] { return ingest.connectionsAccepted() > before && ingest.connectionsHeld() == 1; }, 20s);
            } else {
                window->StreamingStop(OBS_OUTPUT_CONNECT_FAILED);
            }
            break;
        case Event::OutputReconnecting:
            if (window->statusBar)
                window->statusBar->Reconnect(2);
            break;
        case Event::OutputReconnected:
            if (window->statusBar)
                window->statusBar->ReconnectSuccess();
            break;
        case Event::OutputStopping:
            window->StreamDelayStopping(5);
            break;
        case Event::OutputStopped:
            window->StreamingStop(OBS_OUTPUT_SUCCESS);
            break;
        case Event::OutputLost: {
            ModalWatch boxes;
            window->StreamingStop(OBS_OUTPUT_DISCONNECTED);
            boxTexts = boxes.texts();
            break;
        }
        case Event::StopClick: {
            std::shared_ptr<bool> declineChooser;
            if (state() == I)
                declineChooser = answerNextModal(QStringLiteral("cancelBtn"));
            if (window->broadcast.onAir() && startButton(window)->isEnabled()) {
                const ConfirmedStop stop = clickStopAndConfirm(window);
                boxTexts = QStringList{stop.question};
            } else {
                click(startButton(window));
            }
            break;
        }
        case Event::Logout: {
            const Answer box = answered(QStringLiteral("confirmButton"));
            window->logoutActionTriggered();
            takeBox(box);
            break;
        }
        case Event::ChatDisconnect:
            EXPECT_TRUE(sim.dropConnections());
            break;
        case Event::Minimise:
            window->showMinimized();
            waitFor([&] { return window->isMinimized(); }, 2s);
            window->showNormal();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            break;
        }
    }

    void takeBox(const Answer& box)
    {
        if (box.shown && *box.shown)
            boxTexts = QStringList{*box.text};
        else
            QApplication::processEvents();
    }

    // Back to idle and signed in for the next cell.
    void leave()
    {
        ModalWatch boxes;
        if (window->broadcast.inUse() && window->broadcast.state() != S)
            window->StopStreaming();
        EXPECT_TRUE(waitFor([&] { return state() == I && !window->outputHandler->StreamRunning(); }, 30s))
            << "left in " << Broadcast::name(state());
        if (!window->isVisible()) {
            EXPECT_TRUE(signIn());
            EXPECT_EQ(openMainWindow(), window);
        }
        EXPECT_TRUE(waitFor([&] { return sim.sessions() == 0; }, 20s));
    }

    RtmpServer rtmp;
    TcpForwarder ingest;
    CastrelSim sim;
    mainwindow* window = nullptr;
    QStringList boxTexts;
};

// What the window shows and holds in a state, whatever led there.
void expectShows(mainwindow* window, CastrelSim& sim, State state)
{
    QPushButton* button = startButton(window);
    const bool shown = window->isVisible();
    switch (state) {
    case I:
        EXPECT_EQ(button->text(), QString::fromUtf8(kIdleText));
        EXPECT_EQ(button->isEnabled(), true);
        EXPECT_TRUE(window->broadcast.room().empty());
        EXPECT_FALSE(window->ui->myRoomLink->isVisible());
        break;
    case L:
        EXPECT_EQ(button->text(), QString::fromUtf8(kLiveText));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_FALSE(window->broadcast.room().empty());
        EXPECT_EQ(window->ui->myRoomLink->isVisible(), shown) << "the link to the room";
        EXPECT_TRUE(window->outputHandler->StreamRunning());
        EXPECT_TRUE(waitFor([&] { return sim.sessionsInRoom(window->broadcast.room()) == 1; }, 20s))
            << "the chat session";
        break;
    case S:
        EXPECT_FALSE(button->isEnabled()) << "a stop can be asked for twice";
        EXPECT_TRUE(window->broadcast.room().empty());
        EXPECT_FALSE(window->ui->myRoomLink->isVisible());
        break;
    default:
        break;
    }
}

class BroadcastTableTest : public ::testing::TestWithParam<State> {};

TEST_P(BroadcastTableTest, EveryEventInThisState)
{
    const State from = GetParam();
    UpdateServer updates;
    updates.writeFile("Version", "0.0.1\n");
    for (const Cell& cell : kCells) {
        if (cell.from != from)
            continue;
        SCOPED_TRACE(std::string(Broadcast::name(from)) + " + " + eventName(cell.event));
        Road road(updates);
        ASSERT_NE(road.window, nullptr);
        ASSERT_EQ(road.state(), I);
        ASSERT_TRUE(road.reach(from));
        const size_t publishesBefore = road.rtmp.publishes();
        road.deliver(cell.event);

        // An event that runs a message box (or aborts the output) may see
        // the output's end handled before it returns: Stopping is over then.
        const bool stopOver = cell.atOnce == S && road.state() == I && !road.window->outputHandler->StreamRunning();
        const State atOnce = stopOver ? I : cell.atOnce;
        EXPECT_EQ(Broadcast::name(road.state()), std::string(Broadcast::name(atOnce)));
        if (atOnce != L)
            expectShows(road.window, road.sim, atOnce);
        const QStringList expectedBoxes =
            *cell.box ? QStringList{QString::fromUtf8(cell.box)} : QStringList{};
        EXPECT_EQ(withoutUpdateCheck(road.boxTexts), expectedBoxes);

        // Once the output's own reports are in.
        {
            ModalWatch late;
            road.ingest.setHold(0ms);
            EXPECT_TRUE(waitFor([&] { return road.state() == cell.settled; }, 30s))
                << "settled in " << Broadcast::name(road.state());
            if (cell.settled == I) {
                EXPECT_TRUE(waitFor([&] { return !road.window->outputHandler->StreamRunning(); }, 20s));
                // Nothing reaches the server once the broadcast ended.
                EXPECT_FALSE(road.rtmp.waitForPublishes(publishesBefore + 1, 1s))
                    << "a stream reached the server after the broadcast ended";
            }
            expectShows(road.window, road.sim, cell.settled);
            EXPECT_TRUE(withoutUpdateCheck(late.texts()).isEmpty())
                << late.texts().join(QLatin1Char('|')).toStdString();
        }
        // A host who signed out sees nothing of the broadcast's chat over
        // the login window.
        if (!road.window->isVisible()) {
            EXPECT_FALSE(waitFor(
                [] {
                    auto* label = find<QLabel>(QStringLiteral("bulletWelcomeLabel"));
                    return label && label->isVisible();
                },
                3s))
                << "the overlay shows \"" << overlayStatus().toStdString() << "\" after the sign-out";
        }
        road.leave();
    }
}

INSTANTIATE_TEST_SUITE_P(States, BroadcastTableTest, ::testing::Values(I, Q, C, L, R, S),
                         [](const ::testing::TestParamInfo<State>& info) {
                             std::string name = Broadcast::name(info.param);
                             name[0] = char(std::toupper(name[0]));
                             return name;
                         });

} // namespace
