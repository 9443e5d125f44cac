// The outside-account login: the page goes to the browser, the result comes
// back from another process through the shared-memory segment.

#include "CastrelWebBrowser.h"
#include "QuorvelSettings.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QSharedMemory>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace quorvel::test;

namespace {

// What a ShowBrowser callback received, and on which thread.
struct Received {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::thread::id thread;

    BrowserResultCallback callback()
    {
        return [this](const char* text) {
            std::lock_guard lock(mutex);
            texts.emplace_back(text);
            thread = std::this_thread::get_id();
        };
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return texts.size();
    }
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// Works on the login segment under its lock, as the watcher does: only once
// a writer has made it, so the test never owns the segment's system lock
// (Qt removes that lock with the object that made it, under a writer's feet).
bool withSegment(const std::function<bool(char* data, int size)>& use)
{
    QSharedMemory segment(QStringLiteral("castrelthirdlogin"));
    if (!QFile::exists(segment.nativeKey()) || !segment.attach())
        return false;
    bool result = false;
    if (segment.lock()) {
        result = use(static_cast<char*>(segment.data()), segment.size());
        segment.unlock();
    }
    segment.detach();
    return result;
}

// Pumps Qt's events while waiting, so a window's destruction is delivered.
bool waitWithEvents(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            QApplication::processEvents();
            return condition();
        },
        timeout);
}

class WebBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fake browser that only notes the page it was asked to show.
        browser = dir.path() + "/browser";
        writeScript(browser, "printf '%s' \"$1\" > \"" + dir.path() + "/page\"\n");
        ::setenv("QUORVEL_BROWSER_COMMAND", browser.c_str(), 1);
        ::setenv("QUORVEL_THIRD_LOGIN_POLL_INTERVAL_MS", "20", 1);
        quorvel::settings::reload();
    }

    int show(Received& received, WId parent = 0, const std::u16string& page = u"http://127.0.0.1:9/oauth?a=1")
    {
        return ShowBrowser(parent, L"QQ登录", reinterpret_cast<const ushort*>(page.c_str()), received.callback());
    }

    void TearDown() override
    {
        // A writer still waiting is released the way a reader would, so it
        // ends by itself and the system removes the segment with it.
        for (auto& writer : writers) {
            EXPECT_TRUE(waitUntil(
                [&] {
                    withSegment([](char* data, int size) {
                        data[size - 1] = '0';
                        return true;
                    });
                    return !writer->running();
                },
                10s));
        }
    }

    ChildProcess* handOff(const std::string& payload)
    {
        writers.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{QUORVEL_PROGRAM, "data=" + payload}, std::map<std::string, std::string>{},
            dir.path() + "/writer.log"));
        return writers.back().get();
    }

    TempDir dir;
    std::string browser;
    std::vector<std::unique_ptr<ChildProcess>> writers;
};

TEST_F(WebBrowserTest, DeliversPayloadOfAnotherProcessOnItsOwnThreadAndMarksItTaken)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "data=abc"},
        {"0A1B2c3d", "data=0A1B2c3d"},
        {"data=abc" "data=def", "data=abcdef"},
        {"%E6%95%B0%3D", "data=%E6%95%B0%3D"},
        {std::string(2047, 'f'), "data=" + std::string(2047, 'f')},
    };
    for (const auto& [argument, expected] : cases) {
        SCOPED_TRACE(argument.substr(0, 40));
        Received received;
        ASSERT_EQ(show(received), 0);
        ASSERT_TRUE(waitUntil([&] { return readFile(dir.path() + "/page") == "http://127.0.0.1:9/oauth?a=1"; }, 10s));

        auto writer = handOff(argument);
        ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }, 10s)) << writer->output();
        // The writer ends only once it sees the payload marked as taken.
        EXPECT_TRUE(writer->waitExit(10s).has_value());
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.texts.at(0), expected);
        EXPECT_NE(received.thread, std::this_thread::get_id());
        ::unlink((dir.path() + "/page").c_str());
    }
}

TEST_F(WebBrowserTest, ResultLeftBeforeTheLoginStartedIsThrownAwayAndTheNextOneDelivered)
{
    auto stale = handOff("stale");
    ASSERT_TRUE(waitUntil([] { return withSegment([](char* data, int) { return data[0] != 0; }); }, 10s));

    Received received;
    ASSERT_EQ(show(received), 0);
    EXPECT_TRUE(stale->waitExit(10s).has_value());

    auto fresh = handOff("fresh");
    ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }, 10s));
    EXPECT_TRUE(fresh->waitExit(10s).has_value());
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.texts, std::vector<std::string>{"data=fresh"});
}

TEST_F(WebBrowserTest, OnlyTheLatestLoginReceivesTheResultAndOnlyOnce)
{
    Received first;
    Received second;
    ASSERT_EQ(show(first), 0);
    ASSERT_EQ(show(second), 0);

    auto writer = handOff("one");
    ASSERT_TRUE(waitUntil([&] { return second.count() == 1; }, 10s));
    EXPECT_TRUE(writer->waitExit(10s).has_value());

    // The answered login waits no more: a second result stays with its writer.
    auto late = handOff("two");
    EXPECT_FALSE(late->waitExit(1s).has_value());
    EXPECT_EQ(first.count(), 0u);
    EXPECT_EQ(second.count(), 1u);
}

TEST_F(WebBrowserTest, ClosingTheWindowAbandonsTheLogin)
{
    Received received;
    auto window = std::make_unique<QWidget>();
    window->show();
    ASSERT_EQ(show(received, window->winId()), 0);
    window.reset();
    QApplication::processEvents();

    auto writer = handOff("after-close");
    EXPECT_FALSE(waitWithEvents([&] { return received.count() > 0; }, 1s));
    EXPECT_TRUE(writer->running());
}

TEST_F(WebBrowserTest, ABrowserThatCannotStartReportsFailureAndWaitsForNothing)
{
    ::setenv("QUORVEL_BROWSER_COMMAND", (dir.path() + "/no-such-browser").c_str(), 1);
    quorvel::settings::reload();
    Received received;
    EXPECT_EQ(show(received), -1);
    EXPECT_EQ(show(received, 0, u""), -1);

    auto writer = handOff("unwanted");
    EXPECT_FALSE(writer->waitExit(1s).has_value());
    EXPECT_EQ(received.count(), 0u);
}

// The desktop's link handler: a quorvel:// link becomes the program's one
// "data=" argument, and nothing else ever reaches it.
TEST(UrlHandlerTest, TurnsALoginLinkIntoTheProgramsSingleArgument)
{
    TempDir dir;
    const std::string handler = dir.path() + "/quorvel-url-handler";
    ASSERT_EQ(runCommand({"cp", stageDir() + "/bin/64bit/quorvel-url-handler", handler}), 0);
    // A stand-in program that notes how many arguments it got, and each one.
    writeScript(dir.path() + "/QuorvelLive",
                "{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" + dir.path() + "/args\"\n");

    struct Case {
        std::string url;
        std::string arguments; // empty: the program must not start
    };
    const std::vector<Case> cases = {
        {"quorvel://login?data=0A1B", "1\ndata=0A1B\n"},
        {"quorvel://login?state=x&data=AB%3DCD&more=1", "1\ndata=AB%3DCD\n"},
        {"quorvel://login?data=ABCD#fragment", "1\ndata=ABCD\n"},
        {"quorvel://login?data=", "1\ndata=\n"},
        {"quorvel://login?data=$(touch pwned)`id`;*", "1\ndata=$(touch pwned)`id`;*\n"},
        {"quorvel://login?data=a b", "1\ndata=a b\n"},
        {"quorvel://login?token=1", ""},
        {"quorvel://login", ""},
        {"http://127.0.0.1/login?data=0A1B", ""},
        {"QUORVEL://login?data=0A1B", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ::unlink((dir.path() + "/args").c_str());
        const int code = runCommand({handler, c.url});
        EXPECT_EQ(code == 0, !c.arguments.empty());
        EXPECT_EQ(readFile(dir.path() + "/args"), c.arguments);
    }
    struct stat info;
    EXPECT_NE(::stat("pwned", &info), 0);
    EXPECT_NE(::stat((dir.path() + "/pwned").c_str(), &info), 0);
}

TEST(UrlHandlerTest, RegistersItselfAsTheDesktopsHandlerOfQuorvelLinks)
{
    TempHome home;
    const std::string handler = stageDir() + "/bin/64bit/quorvel-url-handler";
    ASSERT_EQ(runCommand({handler, "--register"}), 0);

    const std::string entry = readFile(home.path() + "/.local/share/applications/quorvel-url-handler.desktop");
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/quorvel;"), std::string::npos);
    EXPECT_NE(entry.find("Exec=" + handler + " %u"), std::string::npos);
    std::string handlerName;
    runCommand({"xdg-mime", "query", "default", "x-scheme-handler/quorvel"}, &handlerName);
    EXPECT_EQ(handlerName, "quorvel-url-handler.desktop\n");
}

} // namespace
