// scripts/demo on an installation it installed earlier: it starts at once,
// keeps its servers up while the update installer ends the program and
// starts the new one, says nothing of the ended program, and stops
// everything when the last program quits or when it is ended with Ctrl-C.
// scripts/demo-publish builds in a folder of its own.
// The installed programs are stand-ins (DemoStandIn.cpp) that act out an
// update; the servers are the demo's own nginx servers on ports of the
// test's own.

#include "Loopback.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> result;
    for (std::string line; std::getline(file, line);)
        result.push_back(line);
    return result;
}

struct DemoFixture : testing::Test {
    TempDir dir{"quorvel-demo-script"};
    std::string root = dir.path() + "/install";
    std::string build = dir.path() + "/build";
    std::string standInLog = dir.path() + "/standin.log";
    std::string output = dir.path() + "/demo.log";
    int rtmpPort = freeTcpPort();
    int statPort = freeTcpPort();
    int updatePort = freeTcpPort();

    DemoFixture()
    {
        fs::create_directories(root + "/bin/64bit");
        fs::copy_file(DEMO_STANDIN, root + "/bin/64bit/QuorvelLive");
        fs::copy_file(DEMO_STANDIN, root + "/Updater");
        // The build that installed this tree, after the last change to the
        // sources.
        fs::create_directories(build);
        std::ofstream(build + "/CMakeCache.txt") << "QUORVEL_VERSION:STRING=1.0.4\n";
        std::ofstream(build + "/demo-install.stamp") << root << "\n";
        fs::last_write_time(build + "/demo-install.stamp", fs::file_time_type::clock::now() + std::chrono::hours(24));
    }

    std::unique_ptr<ChildProcess> startDemo(std::map<std::string, std::string> extra = {})
    {
        std::map<std::string, std::string> env{
            {"QUORVEL_BUILD_DIR", build},
            {"QUORVEL_INSTALL_ROOT", root},
            {"QUORVEL_DEMO_RTMP_PORT", std::to_string(rtmpPort)},
            {"QUORVEL_DEMO_RTMP_STAT_PORT", std::to_string(statPort)},
            {"QUORVEL_DEMO_UPDATE_PORT", std::to_string(updatePort)},
            {"DEMO_STANDIN_LOG", standInLog},
            {"DISPLAY", ":0"}, // the stand-ins draw nothing
        };
        env.merge(extra);
        return std::make_unique<ChildProcess>(std::vector<std::string>{sourceDir() + "/scripts/demo"}, env, output);
    }

    // nginx finishes its own shutdown after the signal the demo sends.
    bool serversDown() const { return !loopbackAccepts(rtmpPort) && !loopbackAccepts(updatePort); }
};

} // namespace

TEST_F(DemoFixture, ServersOutliveTheProgramTheInstallerEndsAndStopWithTheNewOne)
{
    auto demo = startDemo();
    const std::optional<int> code = demo->waitExit(60000ms);
    ASSERT_TRUE(code) << "the demo did not end with its last program; its output:\n" << demo->output();
    EXPECT_EQ(*code, 0) << demo->output();

    const std::vector<std::string> starts = lines(standInLog);
    ASSERT_EQ(starts.size(), 3u) << demo->output();
    EXPECT_EQ(starts[0], "program first");
    EXPECT_EQ(starts[1], "installer");
    EXPECT_EQ(starts[2], "program servers up") << "the restarted program lost the demo's servers";

    const std::string said = demo->output();
    EXPECT_NE(said.find("is up to date"), std::string::npos) << said;
    EXPECT_EQ(said.find("Terminated"), std::string::npos) << said;
    EXPECT_TRUE(waitUntil([&] { return serversDown(); }, 10000ms)) << "the servers outlived the demo";
}

TEST_F(DemoFixture, CtrlCEndsTheProgramAndTheServers)
{
    auto demo = startDemo({{"DEMO_STANDIN_STAY", "1"}});
    ASSERT_TRUE(waitUntil([&] { return !lines(standInLog).empty(); }, 30000ms)) << demo->output();
    EXPECT_EQ(lines(standInLog).front(), "program servers up");

    ASSERT_EQ(::kill(demo->pid(), SIGINT), 0);
    const std::optional<int> code = demo->waitExit(30000ms);
    ASSERT_TRUE(code) << demo->output();
    EXPECT_EQ(*code, 130);
    const std::vector<std::string> starts = lines(standInLog);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NE(starts[1].find("ended by SIGTERM"), std::string::npos) << starts[1];
    EXPECT_TRUE(waitUntil([&] { return serversDown(); }, 10000ms)) << "the servers outlived the demo";
}

// A program that crashes, aborts or fails: the demo says how it ended and
// ends with its status; the servers stop all the same.
TEST_F(DemoFixture, AnAbnormalEndOfTheProgramIsSaid)
{
    const struct {
        const char* end;
        int status;
        const char* said;
    } cases[] = {
        {"SIGSEGV", 139, "ended abnormally: killed by SIGSEGV (exit status 139)"},
        {"SIGABRT", 134, "ended abnormally: killed by SIGABRT (exit status 134)"},
        {"3", 3, "ended abnormally: exit status 3"},
    };
    for (const auto& c : cases) {
        fs::remove(standInLog);
        auto demo = startDemo({{"DEMO_STANDIN_END", c.end}});
        const std::optional<int> code = demo->waitExit(60000ms);
        ASSERT_TRUE(code) << c.end << ": the demo did not end; its output:\n" << demo->output();
        EXPECT_EQ(*code, c.status) << c.end << ":\n" << demo->output();
        EXPECT_NE(demo->output().find(c.said), std::string::npos) << c.end << ":\n" << demo->output();
        EXPECT_EQ(lines(standInLog), std::vector<std::string>{"program ends"}) << c.end;
        EXPECT_TRUE(waitUntil([&] { return serversDown(); }, 10000ms)) << c.end << ": the servers outlived the demo";
    }
}

// scripts/demo-publish with a stand-in cmake that notes what it is asked and
// installs a small tree: each publish builds in the publish folder with the
// tests left out, takes the next version after the last one published, and
// never touches the demo's build.
TEST_F(DemoFixture, PublishBuildsWhatAVersionShipsInAFolderOfItsOwn)
{
    const std::string bin = dir.path() + "/bin";
    const std::string calls = dir.path() + "/cmake-calls.log";
    const std::string publish = dir.path() + "/build-publish";
    fs::create_directories(bin);
    std::ofstream(bin + "/cmake") << R"sh(#!/bin/bash
echo "$*" >> "$CMAKE_STAND_IN_LOG"
if [ "$1" = -S ]; then
    version="$(printf '%s\n' "$@" | sed -n 's/^-DQUORVEL_VERSION=//p')"
    mkdir -p "$4" && echo "QUORVEL_VERSION:STRING=$version" > "$4/CMakeCache.txt"
elif [ "$1" = --install ]; then
    mkdir -p "$4/bin/64bit" && echo program > "$4/bin/64bit/QuorvelLive" && echo installer > "$4/Updater"
fi
)sh";
    fs::permissions(bin + "/cmake", fs::perms::owner_all);
    const std::vector<std::string> demoCache = lines(build + "/CMakeCache.txt");
    const std::map<std::string, std::string> env{
        {"QUORVEL_BUILD_DIR", build},
        {"QUORVEL_PUBLISH_BUILD_DIR", publish},
        {"QUORVEL_INSTALL_ROOT", root},
        {"CMAKE_STAND_IN_LOG", calls},
        {"PATH", bin + ":" + std::getenv("PATH")},
    };

    for (const std::string version : {"1.0.5", "1.0.6"}) {
        SCOPED_TRACE(version);
        ChildProcess publishing({sourceDir() + "/scripts/demo-publish"}, env, dir.path() + "/publish.log");
        const std::optional<int> code = publishing.waitExit(60000ms);
        ASSERT_TRUE(code) << publishing.output();
        ASSERT_EQ(*code, 0) << publishing.output();
        EXPECT_EQ(lines(root + "-demo-run/update/site/Version"), std::vector<std::string>({version, "true"}));
        EXPECT_TRUE(fs::exists(root + "-demo-run/next-" + version + "/bin/64bit/QuorvelLive"));
    }

    EXPECT_EQ(lines(build + "/CMakeCache.txt"), demoCache) << "the demo's build was reconfigured";
    const std::vector<std::string> asked = lines(calls);
    ASSERT_FALSE(asked.empty());
    for (const std::string& call : asked) {
        EXPECT_EQ(call.find(build + " "), std::string::npos) << call;
        EXPECT_NE(call.find(publish), std::string::npos) << call;
        if (call.rfind("-S", 0) == 0) {
            EXPECT_NE(call.find("-DQUORVEL_BUILD_TESTS=OFF"), std::string::npos) << call;
        }
    }
}
