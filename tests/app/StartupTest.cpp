// The program's command-line roads, run as real processes: a normal start,
// the hand-over of a "data=" argument through shared memory, and the
// arguments that end the program at once.

#include "ProgramProcess.h"
#include "TestSupport.h"

#include <QSharedMemory>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

using namespace quorvel::test;
using namespace quorvel::test::gui;

namespace {

const QString kSegmentKey = QStringLiteral("castrelthirdlogin");
constexpr int kSegmentSize = 2048;

// CPU time (user + system, in clock ticks) the process has used so far.
long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// Every test has its own home and its own temporary folder: Qt derives the
// segment's system key from a file there, so parallel tests never meet.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMPDIR");
        oldTmp = old ? old : "";
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (oldTmp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmp.c_str(), 1);
    }

    std::string logFile(const std::string& name) const { return home.path() + "/" + name + ".log"; }
    bool dataFolderExists() const { return std::filesystem::exists(home.dataFolder()); }

    TempHome home;
    TempDir tmp{"quorvel-startup-tmp"};
    std::string oldTmp;
};

// Another argument, or a "data=" with nothing to hand over.
TEST_F(StartupTest, SingleArgumentWithoutAPayloadEndsAtOnce)
{
    for (const std::string argument : {"hello", "DATA=abc", "xdata=abc", "-data=abc", "", "data=", "data=data="}) {
        auto program = startProgram({argument}, {}, logFile("single"));
        EXPECT_EQ(program->waitExit(10s), kExitMinusOne) << argument;
        QSharedMemory segment(kSegmentKey);
        EXPECT_FALSE(segment.attach()) << argument << ": no segment was made";
    }
    EXPECT_FALSE(dataFolderExists()) << "no application was started";
}

TEST_F(StartupTest, NoArgumentOrSeveralStartTheProgram)
{
    XvfbServer display;
    const std::vector<std::vector<std::string>> cases = {{}, {"data=abc", "second"}, {"one", "two", "three"}};
    for (const auto& arguments : cases) {
        std::filesystem::remove_all(home.dataFolder());
        auto program = startProgram(arguments, {}, logFile("normal"));
        // The user data is laid out one step at a time: wait for its last step.
        EXPECT_TRUE(waitUntil(
            [&] {
                return std::filesystem::exists(home.dataFolder() + "/global.ini") &&
                       std::filesystem::is_directory(home.dataFolder() + "/basic/profiles/Untitled");
            },
            30s))
            << arguments.size() << " arguments";
        EXPECT_TRUE(program->running()) << "the program runs its event loop";
        QSharedMemory segment(kSegmentKey);
        EXPECT_FALSE(segment.attach()) << "a normal start hands nothing over";
    }
}

TEST_F(StartupTest, HandOverWritesThePayloadAndWaitsForTheReader)
{
    const struct {
        std::string argument;
        QByteArray payload;
    } cases[] = {
        {"data=abc", "abc"},
        {"data=abcdata=def", "abcdef"}, // every occurrence goes
        {"data=登录", QString::fromUtf8("登录").toUtf8()},
        {"data=" + std::string(3000, 'x'), QByteArray(kSegmentSize - 1, 'x')}, // the last byte stays the marker
    };
    for (const auto& row : cases) {
        auto program = startProgram({row.argument}, {}, logFile("handover"));
        QSharedMemory segment(kSegmentKey);
        ASSERT_TRUE(waitUntil([&] { return segment.attach(); }, 10s)) << row.argument;
        ASSERT_GE(segment.size(), kSegmentSize);

        // The segment exists a moment before the payload is in it.
        QByteArray content;
        EXPECT_TRUE(waitUntil(
            [&] {
                if (!segment.lock())
                    return false;
                content = QByteArray(static_cast<const char*>(segment.constData()), segment.size());
                segment.unlock();
                return content.startsWith(row.payload);
            },
            10s))
            << row.argument;
        EXPECT_EQ(content.mid(row.payload.size()), QByteArray(segment.size() - row.payload.size(), '\0'))
            << row.argument << ": zero after the payload, marker untouched";

        EXPECT_FALSE(program->waitExit(200ms)) << row.argument << ": waits for the reader";
        ASSERT_TRUE(segment.lock());
        static_cast<char*>(segment.data())[segment.size() - 1] = '0';
        segment.unlock();
        EXPECT_EQ(program->waitExit(10s), kExitMinusOne) << row.argument;
        EXPECT_FALSE(dataFolderExists()) << "the hand-over never starts the application";
    }
}

TEST_F(StartupTest, HandOverSleepsWhileItWaits)
{
    auto program = startProgram({"data=abc"}, {}, logFile("handover"));
    QSharedMemory segment(kSegmentKey);
    ASSERT_TRUE(waitUntil([&] { return segment.attach(); }, 10s));

    // Over a stretch of at least a second of waiting, a process that polls
    // without pause uses the whole of it; one that sleeps between looks
    // uses next to nothing.
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const long before = cpuTicks(program->pid());
    const auto start = std::chrono::steady_clock::now();
    waitUntil([&] { return std::chrono::steady_clock::now() - start >= 1s; }, 5s, 50ms);
    const long used = cpuTicks(program->pid()) - before;
    EXPECT_LT(used, ticksPerSecond / 4) << "CPU ticks used while waiting: " << used;

    ASSERT_TRUE(segment.lock());
    static_cast<char*>(segment.data())[segment.size() - 1] = '0';
    segment.unlock();
    EXPECT_EQ(program->waitExit(10s), kExitMinusOne);
}

// A hand-over whose payload nobody takes (no login window waited for it)
// must never stand in the way of the next one.
TEST_F(StartupTest, ALaterHandOverTakesTheSegmentOverFromAWriterStillWaiting)
{
    auto stale = startProgram({"data=stale"}, {}, logFile("stale"));
    QSharedMemory segment(kSegmentKey);
    ASSERT_TRUE(waitUntil([&] { return segment.attach(); }, 10s));
    const auto content = [&] {
        if (!segment.lock())
            return QByteArray();
        QByteArray bytes(static_cast<const char*>(segment.constData()), segment.size());
        segment.unlock();
        return bytes;
    };
    ASSERT_TRUE(waitUntil([&] { return content().startsWith("stale"); }, 10s));

    auto later = startProgram({"data=later"}, {}, logFile("later"));
    EXPECT_TRUE(waitUntil([&] { return content().startsWith(QByteArray("later", 6)); }, 10s)) << later->output();
    EXPECT_EQ(stale->waitExit(10s), kExitMinusOne) << "the replaced hand-over has nothing left to wait for";
    EXPECT_FALSE(later->waitExit(200ms)) << "waits for the reader";

    ASSERT_TRUE(segment.lock());
    static_cast<char*>(segment.data())[segment.size() - 1] = '0';
    segment.unlock();
    EXPECT_EQ(later->waitExit(10s), kExitMinusOne);
}

TEST_F(StartupTest, UnusableDataFolderEndsWithMinusOneAndSaysWhy)
{
    XvfbServer display;
    const std::string blocker = home.path() + "/blocker";
    std::ofstream(blocker) << "not a folder";
    auto program = startProgram({}, {{"XDG_CONFIG_HOME", blocker + "/config"}}, logFile("unusable"));
    EXPECT_EQ(program->waitExit(30s), kExitMinusOne);
    EXPECT_NE(program->output().find("Failed to create required user directories"), std::string::npos)
        << program->output();
}

TEST_F(StartupTest, TerminationSignalQuitsThroughTheNormalRoad)
{
    XvfbServer display;
    // SIGHUP: the terminal or the session the program was started from went away.
    const std::map<int, std::string> quitSignals = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : quitSignals) {
        std::filesystem::remove_all(home.dataFolder());
        auto program = startProgram({}, {}, logFile("signal"));
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(home.dataFolder() + "/global.ini"); }, 30s))
            << program->output();
        ASSERT_EQ(::kill(program->pid(), signal), 0);
        EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << "signal " << signal << ": the event loop's own end";
        std::ifstream log(home.dataFolder() + "/logs/debug.log");
        const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(lines.find("Quitting on a termination signal (" + name + ")"), std::string::npos) << lines;
        // libobs, started while the login window is up, goes down whole.
        EXPECT_NE(program->output().find("Number of memory leaks: 0\n"), std::string::npos) << program->output();
    }
}

TEST_F(StartupTest, FolderInPlaceOfGlobalIniIsKeptAsideAndTheProgramStarts)
{
    XvfbServer display;
    const std::string global = home.dataFolder() + "/global.ini";
    std::filesystem::create_directories(global);
    std::ofstream(global + "/mine.txt") << "kept";
    auto program = startProgram({}, {}, logFile("folder"));
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::is_regular_file(global); }, 30s)) << program->output();
    EXPECT_TRUE(program->running()) << program->output();
    std::ifstream kept(global + ".unreadable/mine.txt");
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "kept") << "the folder is kept aside with what it holds";
}

} // namespace

namespace {

// Two copies on one data folder would both edit its profile and scenes: a
// second start brings the running one forward and ends, while the
// hand-over of an outside account's login still goes through. The kernel
// lets go of the first one's lock however it ends.
TEST_F(StartupTest, ASecondStartOnTheSameDataFolderEndsAndTheFirstComesForward)
{
    XvfbServer display;
    auto first = startProgram({}, {}, logFile("first"));
    const std::string log = home.dataFolder() + "/logs/debug.log";
    const auto logged = [&](const std::string& text) {
        std::ifstream file(log);
        const std::string lines((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return lines.find(text) != std::string::npos;
    };
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(home.dataFolder() + "/QuorvelLive.socket"); }, 30s))
        << first->output();

    auto second = startProgram({}, {}, logFile("second"));
    EXPECT_EQ(second->waitExit(30s), std::optional<int>(0)) << second->output();
    EXPECT_NE(second->output().find("already running"), std::string::npos) << second->output();
    EXPECT_TRUE(waitUntil([&] { return logged("A later start asked this program to come to the front"); }, 10s));
    EXPECT_TRUE(first->running());

    // The hand-over road takes no lock: its payload reaches the segment.
    auto handOver = startProgram({"data=abc"}, {}, logFile("handover"));
    EXPECT_TRUE(waitUntil(
        [&] {
            QSharedMemory segment(kSegmentKey);
            return segment.attach(QSharedMemory::ReadOnly) && segment.constData()
                   && std::string(static_cast<const char*>(segment.constData()), 3) == "abc";
        },
        10s));
    handOver.reset();

    // A holder that dies leaves the folder free.
    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    first->waitExit(10s);
    auto third = startProgram({}, {}, logFile("third"));
    auto fourth = startProgram({}, {}, logFile("fourth"));
    // One of the two holds the folder now; the other found it taken.
    std::optional<int> ended;
    ASSERT_TRUE(waitUntil([&] { return (ended = third->waitExit(0ms)) || (ended = fourth->waitExit(0ms)); }, 30s));
    EXPECT_EQ(ended, std::optional<int>(0));
    EXPECT_NE((third->running() ? fourth : third)->output().find("already running"), std::string::npos);
    EXPECT_TRUE(third->running() || fourth->running());
}

} // namespace
