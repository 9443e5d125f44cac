// The host's first minute on a tree laid out by cmake --install: a
// remembered account that signs in by itself, a version answer that comes
// late, a large scene, and "登录" clicked as soon as the window shows. The
// late answer, an outside account's result or a failed check come while the
// main window is being built; the program signs in once, shows the main
// window for the account signed in and ends with status 0 on SIGTERM.
//
// The program is a process of its own: the test clicks with xdotool and
// reads the program's log.

#include "CastrelSim.h"
#include "FileTree.h"
#include "Loopback.h"
#include "Platform.h"
#include "RememberedAccounts.h"
#include "SecurityUtil.h"
#include "StandIn.h"
#include "TestSupport.h"
#include "TextScene.h"
#include "UpdateServer.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>

using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// Where the form's buttons lie in the login window (620 x 380, frameless),
// from its top-left corner.
struct Spot {
    int x;
    int y;
};
constexpr Spot kSignInButton{175, 297};
constexpr Spot kQqButton{563, 153};
const std::string kLoginTitle = "QuorvelLive-登录";
const std::string kMainTitle = "QuorvelLive";

void screenshot(const std::string& name)
{
    const fs::path folder = fs::path(buildDir()) / "tests/screenshots";
    fs::create_directories(folder);
    takeScreenshot((folder / (name + ".png")).string());
}

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class SignInRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The prefix is shared with other software, as /usr/local is.
        writeTree(root(), {{"bin/other-tool", "#!/bin/sh\n"}, {"share/applications/other.desktop", "[Desktop Entry]\n"}});
        std::string output;
        ASSERT_EQ(runCommand({"cmake", "--install", buildDir(), "--prefix", root()}, &output, 300s), 0) << output;

        AccountInfo account;
        account.AccountType = 8;
        account.Username = "demo";
        account.Password = "demo1234";
        account.uuid = "10002";
        account.AccessToken = "tick-10002";
        account.isrememberpwd = true;
        account.isautologin = true;
        account.isdefaultaccount = true;
        fs::create_directories(home.dataFolder());
        ASSERT_TRUE(writeRememberedAccounts(rememberedAccountsPath(), {{8, account}}));
        const std::string scene = home.dataFolder() + "/basic/scenes/Default.json";
        fs::create_directories(fs::path(scene).parent_path());
        writeFile(scene, textSceneJson(1500));
        writeFile(browser(), "#!/bin/sh\nexit 0\n", 0755);
    }

    void TearDown() override
    {
        if (program && program->running()) {
            ::kill(program->pid(), SIGKILL);
            program->waitExit(10s);
        }
    }

    std::string root() const { return installDir.path() + "/prefix"; }
    std::string programPath() const { return root() + "/bin/64bit/QuorvelLive"; }
    std::string browser() const { return installDir.path() + "/browser"; }
    std::string logs() const
    {
        std::string text;
        for (const auto& [path, content] : readTree(home.dataFolder() + "/logs"))
            text += content;
        return text;
    }
    int signIns() const { return countOf(logs(), "开始登录") + countOf(logs(), "开始免密登录"); }

    // The version check is answered by the update server through a
    // forwarder that holds it for three seconds.
    void start(const UpdateServer& updates, const std::map<std::string, std::string>& settings = {})
    {
        late = std::make_unique<TcpForwarder>(updates.port(), 3000ms);
        std::map<std::string, std::string> environment = sim.settingsEnvironment();
        for (const auto& [name, value] : settings)
            environment[name] = value;
        environment["QUORVEL_UPDATE_BASE_URL"] = "http://127.0.0.1:" + std::to_string(late->port()) + "/castrel/update";
        environment["QUORVEL_BROWSER_COMMAND"] = browser();
        environment["TMPDIR"] = tmp.path();
        program = std::make_unique<ChildProcess>(std::vector<std::string>{programPath()}, environment,
                                                 installDir.path() + "/program.log");
    }

    // Clicks a spot of the login window until the log shows its effect.
    bool clickUntil(const Spot& spot, const std::function<bool()>& effect)
    {
        for (int attempt = 0; attempt < 10 && program->running(); ++attempt) {
            if (!waitUntil([&] { return windowPosition(kLoginTitle).has_value() || !program->running(); }, 60s))
                return false;
            if (const auto at = windowPosition(kLoginTitle)) {
                runCommand({"xdotool", "mousemove", "--sync", std::to_string(at->first + spot.x),
                            std::to_string(at->second + spot.y), "click", "1"},
                           nullptr, 5000ms);
            }
            if (waitUntil([&] { return effect() || !program->running(); }, 2000ms))
                return effect();
        }
        return false;
    }

    // The sign-in is done and the main window shown; the late version
    // answer has been carried through.
    void expectOneSignInAndTheMainWindow(const std::string& shot)
    {
        ASSERT_TRUE(waitUntil([&] { return windowPosition(kMainTitle).has_value() || !program->running(); }, 120s))
            << logs() << program->output();
        ASSERT_TRUE(waitUntil([&] { return late->bytesToServer() > 0 || !program->running(); }, 60s));
        // A second sign-in, a notice or a crash would follow the answer at once.
        waitUntil([&] { return !program->running() || signIns() > 1 || windowPosition("alertdialog"); }, 5000ms);
        screenshot(shot);
        ASSERT_TRUE(program->running()) << logs() << program->output();
        EXPECT_EQ(signIns(), 1) << logs();
        EXPECT_FALSE(windowPosition("alertdialog").has_value()) << "a notice came up";
        EXPECT_FALSE(windowPosition(kLoginTitle).has_value()) << "the login window stays";
        EXPECT_TRUE(windowPosition(kMainTitle).has_value());
    }

    void expectTheCloseOnSigterm()
    {
        ASSERT_EQ(::kill(program->pid(), SIGTERM), 0);
        EXPECT_EQ(program->waitExit(60s), std::optional<int>(0)) << program->output();
        EXPECT_NE(logs().find("Quitting on a termination signal (SIGTERM)"), std::string::npos) << logs();
    }

    TempHome home;
    XvfbServer display;
    TempDir installDir{"quorvel-signin-road"};
    TempDir tmp{"quorvel-signin-road-tmp"};
    CastrelSim sim;
    std::unique_ptr<TcpForwarder> late;
    std::unique_ptr<ChildProcess> program;
};

TEST_F(SignInRoadTest, ALateVersionAnswerDuringTheBuildSignsInOnce)
{
    UpdateServer updates;
    updates.writeFile("Version", "0.0.1\n");
    start(updates);
    ASSERT_TRUE(clickUntil(kSignInButton, [&] { return signIns() > 0; })) << logs() << program->output();
    expectOneSignInAndTheMainWindow("signin-road-late-answer");
    expectTheCloseOnSigterm();
}

TEST_F(SignInRoadTest, AFailedVersionAnswerDuringTheBuildShowsNothing)
{
    UpdateServer updates; // no Version file: the check fails
    start(updates);
    ASSERT_TRUE(clickUntil(kSignInButton, [&] { return signIns() > 0; })) << logs() << program->output();
    expectOneSignInAndTheMainWindow("signin-road-failed-answer");
    expectTheCloseOnSigterm();
}

TEST_F(SignInRoadTest, AnOutsideAccountHandedOverDuringTheBuildIsNotSignedIn)
{
    UpdateServer updates;
    updates.writeFile("Version", "0.0.1\n");
    start(updates);
    // The host opened the QQ login, then signed in with the password.
    ASSERT_TRUE(clickUntil(kQqButton, [&] { return logs().find("QQ登录：打开登录页面") != std::string::npos; }))
        << logs() << program->output();
    ASSERT_TRUE(clickUntil(kSignInButton, [&] { return signIns() > 0; })) << logs() << program->output();
    // Signed in: the main window is being built.
    ASSERT_TRUE(waitUntil([&] { return logs().find("0：登录成功") != std::string::npos || !program->running(); }, 60s))
        << logs();
    const std::string json = R"({"AccountType":3,"Username":"qq-demo","Password":"qq-secret"})";
    const std::string payload =
        QByteArray::fromStdString(SecurityUtil::DesEncrypt(json, "Pq3!vX8m")).toHex().toStdString();
    ChildProcess handOver({programPath(), "data=" + payload}, {{"TMPDIR", tmp.path()}});
    expectOneSignInAndTheMainWindow("signin-road-outside-account");
    EXPECT_EQ(logs().find("qq-demo"), std::string::npos) << logs();
    expectTheCloseOnSigterm();
}

// A platform that takes the auto sign-in's call and never answers, with time
// limits far beyond the test's: the program still ends at once when closed.
TEST_F(SignInRoadTest, ClosingWhileTheSignInHangsEndsTheProgramAtOnce)
{
    UpdateServer updates;
    updates.writeFile("Version", "0.0.1\n");
    SilentTcpServer platform;
    start(updates, {{"QUORVEL_PLATFORM_BASE_URL", "http://127.0.0.1:" + std::to_string(platform.port()) + "/platform"},
                    {"QUORVEL_PLATFORM_CALL_TIMEOUT_MS", "600000"},
                    {"QUORVEL_HTTP_LOW_SPEED_TIME_S", "600"}});
    ASSERT_TRUE(platform.waitForClient(60s)) << logs() << program->output();
    ASSERT_TRUE(waitUntil([&] { return signIns() == 1; }, 10s)) << logs();
    expectTheCloseOnSigterm();
}

} // namespace
