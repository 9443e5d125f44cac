// Every event that can start, end or change a sign-in, delivered to the real
// login window in every state it can be in, against the local platform: the
// state the window then passes through, the sign-ins it starts, the notices
// it shows and whether the program ends. The hand-over's events come while a
// large scene keeps the main window's build busy and events flowing.

#include "CastrelSim.h"
#include "LoginApi.h"
#include "LoginTestSession.h"
#include "LoginWindowTestSupport.h"
#include "Loopback.h"
#include "ObsManager.h"
#include "Platform.h"
#include "QuorvelSettings.h"
#include "RememberedAccounts.h"
#include "RememberedAutoLogin.h"
#include "TestSupport.h"
#include "TextScene.h"
#include "loginwindow.h"
#include "mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <tuple>

using namespace quorvel::test;
using namespace login_test;
using State = loginwindow::State;

namespace {

enum class Event {
    SignInButton,  // the sign-in button's slot with the form filled
    VersionCurrent, // nothing newer: the start-up window's auto sign-in
    VersionFailed,
    VersionForced,
    OutsideResult, // the browser's answer to the QQ login the window asked for
    DataHandOver,  // the same answer through "QuorvelLive data=..."
    PhoneCode,     // the platform's answer to a code request
    CloseButton,
    Sigterm,
};

const char* eventName(Event event)
{
    switch (event) {
    case Event::SignInButton:
        return "SignInButton";
    case Event::VersionCurrent:
        return "VersionCurrent";
    case Event::VersionFailed:
        return "VersionFailed";
    case Event::VersionForced:
        return "VersionForced";
    case Event::OutsideResult:
        return "OutsideResult";
    case Event::DataHandOver:
        return "DataHandOver";
    case Event::PhoneCode:
        return "PhoneCode";
    case Event::CloseButton:
        return "CloseButton";
    case Event::Sigterm:
        return "Sigterm";
    }
    return "?";
}

constexpr int kAny = -1;
const QString kFailedCheckText = QStringLiteral("检测更新信息失败，请检查网络连接是否完好");
const QString kUpdateDialog = QStringLiteral("UpdateDialog");
const QString kPhoneCodeText = QStringLiteral("验证码已发送");

struct Expected {
    std::vector<State> passes; // the states the window moves through after the event
    int signIns;               // sign-ins started after the event
    // Message boxes and update dialogs closed after the event (none: either
    // way, the program's quitting closes the box that was up).
    std::optional<QStringList> notices;
    int dropped;               // a log line says the event was dropped (kAny: either)
    bool quits;                // the program's event loop was told to end
};

struct Cell {
    State state;
    Event event;
    Expected expected;
};

using S = State;
using E = Event;
const QStringList kNone;
const QStringList kFailBox{kFailedCheckText};
const QStringList kUpdate{kUpdateDialog};

// Reached with a remembered Halvorn account that signs in by itself, the
// window's QQ login waiting for its answer, and the platform refusing every
// sign-in except in the hand-over, whose sign-in succeeds.
const std::vector<Cell> kTable = {
    {S::CheckingVersion, E::SignInButton, {{S::SigningIn, S::Idle}, 1, kNone, 0, false}},
    {S::CheckingVersion, E::VersionCurrent, {{S::Idle, S::SigningIn, S::Idle}, 1, kNone, 0, false}},
    {S::CheckingVersion, E::VersionFailed, {{S::Idle, S::VersionNotice, S::Idle}, 0, kFailBox, 0, false}},
    {S::CheckingVersion, E::VersionForced, {{S::Idle, S::VersionNotice, S::Idle}, 0, kUpdate, 0, false}},
    {S::CheckingVersion, E::OutsideResult, {{S::SigningIn, S::Idle}, 1, kNone, 0, false}},
    {S::CheckingVersion, E::DataHandOver, {{S::SigningIn, S::Idle}, 1, kNone, 0, false}},
    {S::CheckingVersion, E::PhoneCode, {{}, 0, kNone, 0, false}},
    {S::CheckingVersion, E::CloseButton, {{S::Closed}, 0, kNone, 0, true}},
    {S::CheckingVersion, E::Sigterm, {{S::Closed}, 0, kNone, 0, true}},

    // After a sign-in that failed before the version answer came.
    {S::Idle, E::SignInButton, {{S::SigningIn, S::Idle}, 1, kNone, 0, false}},
    {S::Idle, E::VersionCurrent, {{}, 0, kNone, 0, false}},
    {S::Idle, E::VersionFailed, {{S::VersionNotice, S::Idle}, 0, kFailBox, 0, false}},
    {S::Idle, E::VersionForced, {{S::VersionNotice, S::Idle}, 0, kUpdate, 0, false}},
    {S::Idle, E::OutsideResult, {{S::SigningIn, S::Idle}, 1, kNone, 0, false}},
    {S::Idle, E::DataHandOver, {{S::SigningIn, S::Idle}, 1, kNone, 0, false}},
    {S::Idle, E::PhoneCode, {{}, 0, kNone, 0, false}},
    {S::Idle, E::CloseButton, {{S::Closed}, 0, kNone, 0, true}},
    {S::Idle, E::Sigterm, {{S::Closed}, 0, kNone, 0, true}},

    // A slow sign-in that fails: what came meanwhile acts after it.
    {S::SigningIn, E::SignInButton, {{S::Idle}, 0, kNone, 1, false}},
    {S::SigningIn, E::VersionCurrent, {{S::Idle}, 0, kNone, 1, false}},
    {S::SigningIn, E::VersionFailed, {{S::Idle, S::VersionNotice, S::Idle}, 0, kFailBox, 0, false}},
    {S::SigningIn, E::VersionForced, {{S::Idle, S::VersionNotice, S::Idle}, 0, kUpdate, 0, false}},
    {S::SigningIn, E::OutsideResult, {{S::Idle, S::SigningIn, S::Idle}, 1, kNone, 0, false}},
    {S::SigningIn, E::DataHandOver, {{S::Idle, S::SigningIn, S::Idle}, 1, kNone, 0, false}},
    {S::SigningIn, E::PhoneCode, {{S::Idle}, 0, kNone, 0, false}},
    {S::SigningIn, E::CloseButton, {{S::Closed}, 0, kNone, 0, true}},
    {S::SigningIn, E::Sigterm, {{S::Closed}, 0, kNone, 0, true}},

    // The failed version check's box is up; the event comes inside it.
    {S::VersionNotice, E::SignInButton, {{S::Idle}, 0, kFailBox, 1, false}},
    {S::VersionNotice, E::VersionCurrent, {{S::Idle}, 0, kFailBox, 1, false}},
    {S::VersionNotice, E::VersionFailed, {{S::Idle}, 0, kFailBox, 1, false}},
    {S::VersionNotice, E::VersionForced, {{S::Idle}, 0, kFailBox, 1, false}},
    {S::VersionNotice, E::OutsideResult, {{S::Idle}, 0, kFailBox, 1, false}},
    {S::VersionNotice, E::DataHandOver, {{S::Idle}, 0, kFailBox, 1, false}},
    {S::VersionNotice, E::PhoneCode, {{S::Idle}, 0, kFailBox, 0, false}},
    {S::VersionNotice, E::CloseButton, {{S::Closed}, 0, std::nullopt, 0, true}},
    {S::VersionNotice, E::Sigterm, {{S::Closed}, 0, std::nullopt, 0, true}},

    // Signed in; the main window is being built. Nothing signs in again,
    // nothing shows, the main window comes up for the account signed in.
    {S::HandingOver, E::SignInButton, {{S::Closed}, 0, kNone, 1, false}},
    {S::HandingOver, E::VersionCurrent, {{S::Closed}, 0, kNone, 1, false}},
    {S::HandingOver, E::VersionFailed, {{S::Closed}, 0, kNone, 1, false}},
    {S::HandingOver, E::VersionForced, {{S::Closed}, 0, kNone, 1, false}},
    {S::HandingOver, E::OutsideResult, {{S::Closed}, 0, kNone, 1, false}},
    {S::HandingOver, E::DataHandOver, {{S::Closed}, 0, kNone, 1, false}},
    {S::HandingOver, E::PhoneCode, {{S::Closed}, 0, kNone, 1, false}},
    {S::HandingOver, E::CloseButton, {{S::Closed}, 0, kNone, 1, false}},
    // Read once the build is over: the main window then closes.
    {S::HandingOver, E::Sigterm, {{S::Closed}, 0, kNone, kAny, true}},

    // Closed by its close button (which ends the program), not yet deleted.
    {S::Closed, E::SignInButton, {{}, 0, kNone, kAny, true}},
    {S::Closed, E::VersionCurrent, {{}, 0, kNone, kAny, true}},
    {S::Closed, E::VersionFailed, {{}, 0, kNone, kAny, true}},
    {S::Closed, E::VersionForced, {{}, 0, kNone, kAny, true}},
    {S::Closed, E::OutsideResult, {{}, 0, kNone, kAny, true}},
    {S::Closed, E::DataHandOver, {{}, 0, kNone, kAny, true}},
    {S::Closed, E::PhoneCode, {{}, 0, kNone, kAny, true}},
    {S::Closed, E::CloseButton, {{}, 0, kNone, kAny, true}},
    {S::Closed, E::Sigterm, {{}, 0, kNone, kAny, true}},
};

void PrintTo(const Cell& cell, std::ostream* out)
{
    *out << loginwindow::stateName(cell.state) << " x " << eventName(cell.event);
}

// Whether the program was told to quit since its start: a quit marks every
// later event loop to end before it begins.
bool quitRequested()
{
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&] { probe.exit(1); });
    return probe.exec() != 1;
}

class LoginWindowStates : public ::testing::TestWithParam<Cell> {
protected:
    void SetUp() override
    {
        ::setenv("QUORVEL_UPDATE_BASE_URL",
                 ("http://127.0.0.1:" + std::to_string(silentUpdates.port()) + "/castrel/update").c_str(), 1);
        const std::string browser = dir.path() + "/browser";
        std::ofstream(browser) << "#!/bin/sh\nexit 0\n";
        ::chmod(browser.c_str(), 0755);
        ::setenv("QUORVEL_BROWSER_COMMAND", browser.c_str(), 1);
        sim.useInThisProcess();
        quorvel::settings::reload();
        LoginApi::ClearCurrentAccount();
        ASSERT_TRUE(ObsManager::instance()->quitOnSignals());
        ASSERT_TRUE(sim.setVariant(R"({"name": "tokenRefused", "call": "tokenLogin", "code": 1, "result": 3})"));

        rememberAutoLogin();

        QObject::connect(&ticker, &QTimer::timeout, [this] { tick(); });
        ticker.start(10);
    }

    void TearDown() override
    {
        ticker.stop();
        handOver.reset();
    }

    void openWindow()
    {
        ObsManager::instance()->showLoginWindow(true);
        window = ObsManager::instance()->loginWindowRef;
        ASSERT_TRUE(window);
        ASSERT_TRUE(waitWithEvents([&] { return window->isVisible(); }));
        // The QQ login the outside-account answers belong to.
        child<QPushButton>(window, "qqBtn")->click();
    }

    void fillForm(const char* password)
    {
        child<QLineEdit>(window, "halvornQelAccEdit")->setText(QStringLiteral("demo"));
        child<QLineEdit>(window, "passwordLineEdit")->setText(QString::fromLatin1(password));
    }

    // From the window's first showing to the state asked for.
    void reach(State state)
    {
        if (state == State::HandingOver) {
            // The build of a large scene keeps events flowing for a while.
            char scene[512];
            ASSERT_GT(userConfigPath(scene, sizeof(scene), "QuorvelCastrel/basic/scenes/Default.json"), 0);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromUtf8(scene)).path()));
            std::ofstream(scene) << textSceneJson(1500);
        } else if (state == State::SigningIn) {
            ASSERT_TRUE(sim.setVariant(
                R"({"name": "slowRefusal", "call": "login", "code": 1, "result": 3, "delay_ms": 1500})"));
        } else {
            ASSERT_TRUE(sim.selectVariant("login", "wrongPassword"));
        }
        openWindow();
        ASSERT_EQ(window->state(), State::CheckingVersion);
        switch (state) {
        case State::CheckingVersion:
            break;
        case State::Idle:
            fillForm("not-it");
            child<QPushButton>(window, "loginBtn")->click();
            ASSERT_TRUE(waitWithEvents([&] { return window->state() == State::Idle; }, 30s)) << sim.output();
            break;
        case State::SigningIn:
            fillForm("not-it");
            child<QPushButton>(window, "loginBtn")->click();
            ASSERT_EQ(window->state(), State::SigningIn);
            break;
        case State::VersionNotice:
        case State::HandingOver:
            // Delivered by the ticker once the window is there.
            break;
        case State::Closed:
            child<QToolButton>(window, "closeButton")->click();
            ASSERT_EQ(window->state(), State::Closed);
            break;
        }
    }

    void deliver(Event event)
    {
        marker = log.lines().size();
        const QString url = QStringLiteral("http://127.0.0.1/castrel/update/Version");
        const std::string payload =
            thirdLoginPayload({{"AccountType", 3}, {"Username", "qq-demo"}, {"Password", "qq-secret"}});
        switch (event) {
        case Event::SignInButton:
            fillForm(GetParam().state == State::HandingOver ? "demo1234" : "not-it");
            QMetaObject::invokeMethod(window, "on_loginBtn_clicked");
            break;
        case Event::VersionCurrent:
            window->checkUpdateFinished(200, "0.0.1\n", url);
            break;
        case Event::VersionFailed:
            window->checkUpdateFinished(404, QByteArray(), url);
            break;
        case Event::VersionForced:
            window->checkUpdateFinished(200, "99.0.0\ntrue\n", url);
            break;
        case Event::OutsideResult:
            loginwindow::onBrowserResult(window, ("data=" + payload).c_str());
            break;
        case Event::DataHandOver:
            handOver = std::make_unique<ChildProcess>(
                std::vector<std::string>{stageDir() + "/bin/64bit/QuorvelLive", "data=" + payload});
            break;
        case Event::PhoneCode:
            loginwindow::onPhoneCodeResult(window, 0, kPhoneCodeText.toStdString());
            break;
        case Event::CloseButton:
            child<QToolButton>(window, "closeButton")->click();
            break;
        case Event::Sigterm:
            ::raise(SIGTERM);
            break;
        }
        delivered = true;
    }

    // The ticker delivers the event inside the version notice or the
    // build, and answers every notice after that by closing it.
    void tick()
    {
        const Cell& cell = GetParam();
        QWidget* modal = QApplication::activeModalWidget();
        if (!delivered && window) {
            if (cell.state == State::VersionNotice && window->state() == State::VersionNotice && modal) {
                deliver(cell.event);
                return;
            }
            if (cell.state == State::HandingOver && window->state() == State::HandingOver) {
                deliver(cell.event);
                return;
            }
        }
        // A notice stays up until the event has reached the window in it.
        if (!modal || (delivered && !arrived()))
            return;
        if (modal->inherits("alertdialog")) {
            if (auto* label = modal->findChild<QLabel*>(QStringLiteral("label")))
                notices << label->text();
        } else if (modal->inherits("UpdateDialog")) {
            notices << kUpdateDialog;
        } else {
            return;
        }
        qobject_cast<QDialog*>(modal)->reject();
    }

    QStringList linesSinceDelivery()
    {
        const QStringList lines = log.lines();
        return lines.mid(marker);
    }

    // The event has reached the window, or can't reach it any more.
    bool arrived()
    {
        if (!arrivedSeen)
            arrivedSeen = reachedWindow();
        return arrivedSeen;
    }

    bool reachedWindow()
    {
        const QString since = linesSinceDelivery().join(QLatin1Char('\n'));
        switch (GetParam().event) {
        case Event::OutsideResult:
        case Event::DataHandOver:
            return !window || since.contains(QStringLiteral("qq-demo")) || since.contains(QStringLiteral("outside-account"))
                   || since.contains(QStringLiteral("第三方登录结果"));
        case Event::PhoneCode:
            return !window || since.contains(QStringLiteral("phone-code"))
                   || child<QLabel>(window, "errorLabel")->text() == kPhoneCodeText;
        case Event::Sigterm:
            return since.contains(QStringLiteral("Quitting on a termination signal"));
        default:
            return true;
        }
    }

    bool settled()
    {
        if (!delivered || !arrived() || QApplication::activeModalWidget())
            return false;
        if (GetParam().state == State::HandingOver) {
            mainwindow* main = ObsManager::currentMainWindow();
            if (GetParam().event == Event::Sigterm)
                return !window && !main;
            return !window && main && main->isVisible();
        }
        return !window || (window->state() != State::SigningIn && window->state() != State::HandingOver);
    }

    std::vector<State> passes()
    {
        std::vector<State> states;
        for (const QString& line : linesSinceDelivery()) {
            if (!line.startsWith(QStringLiteral("Login window: ")))
                continue;
            const QString to = line.section(QStringLiteral(" -> "), 1);
            for (State state : {State::CheckingVersion, State::Idle, State::SigningIn, State::VersionNotice,
                                State::HandingOver, State::Closed}) {
                if (to == QLatin1String(loginwindow::stateName(state)))
                    states.push_back(state);
            }
        }
        return states;
    }

    int signIns()
    {
        int count = 0;
        for (const QString& line : linesSinceDelivery())
            count += line.startsWith(QStringLiteral("开始登录")) || line.startsWith(QStringLiteral("开始免密登录"));
        return count;
    }

    bool droppedLogged()
    {
        for (const QString& line : linesSinceDelivery()) {
            if (line.startsWith(QStringLiteral("Login window")) && line.endsWith(QStringLiteral(" is dropped")))
                return true;
        }
        return false;
    }

    SilentTcpServer silentUpdates;
    CastrelSim sim;
    TempDir dir;
    LoggedLines log;
    QTimer ticker;
    QPointer<loginwindow> window;
    std::unique_ptr<ChildProcess> handOver;
    QStringList notices;
    int marker = 0;
    bool delivered = false;
    bool arrivedSeen = false;
};

TEST_P(LoginWindowStates, EventInState)
{
    const Cell& cell = GetParam();
    reach(cell.state);
    if (cell.state != State::VersionNotice && cell.state != State::HandingOver) {
        deliver(cell.event);
    } else if (cell.state == State::VersionNotice) {
        // The failed check's box is up until the ticker has delivered the event.
        window->checkUpdateFinished(404, QByteArray(), QStringLiteral("http://127.0.0.1/castrel/update/Version"));
    } else {
        fillForm("demo1234");
        child<QPushButton>(window, "loginBtn")->click();
    }
    ASSERT_TRUE(waitWithEvents([&] { return settled(); }, 90s))
        << "delivered " << delivered << "\n"
        << log.text().toStdString() << sim.output();

    const Expected& expected = cell.expected;
    const std::string lines = linesSinceDelivery().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(passes(), expected.passes) << lines;
    EXPECT_EQ(signIns(), expected.signIns) << lines;
    if (expected.notices) {
        EXPECT_EQ(notices, *expected.notices) << lines;
    }
    if (expected.dropped != kAny) {
        EXPECT_EQ(droppedLogged(), expected.dropped == 1) << lines;
    }
    EXPECT_EQ(quitRequested(), expected.quits) << lines;
    if (cell.event == Event::PhoneCode && window) {
        // A failed sign-in's text takes its place.
        EXPECT_EQ(child<QLabel>(window, "errorLabel")->text() == kPhoneCodeText,
                  cell.state != State::SigningIn && cell.state != State::Closed);
    }
    if (cell.state == State::HandingOver && cell.event != Event::Sigterm) {
        EXPECT_EQ(LoginApi::GetCurrentAccount().Nickname, "Demo Host") << "the account signed in stays";
        ASSERT_NE(ObsManager::currentMainWindow(), nullptr);
        EXPECT_TRUE(ObsManager::currentMainWindow()->isVisible());
    }
    if (cell.event == Event::DataHandOver && handOver && (window || cell.state == State::HandingOver)) {
        EXPECT_TRUE(handOver->waitExit(10s).has_value()) << "the running program took the hand-over";
    }
}

std::string cellName(const ::testing::TestParamInfo<Cell>& info)
{
    std::string state = loginwindow::stateName(info.param.state);
    std::string name;
    bool upper = true;
    for (char c : state) {
        if (c == ' ') {
            upper = true;
            continue;
        }
        name += upper ? char(std::toupper(c)) : c;
        upper = false;
    }
    return name + "_" + eventName(info.param.event);
}

INSTANTIATE_TEST_SUITE_P(EveryEvent, LoginWindowStates, ::testing::ValuesIn(kTable), cellName);

} // namespace
