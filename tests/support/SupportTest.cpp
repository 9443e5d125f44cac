/*
 * Tries the shared fixtures against real ports, child processes and an X server, and checks that
 * the environment is restored afterwards.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace quorvel::test;

TEST(TestSupport, PortsAreDistinctAndFree)
{
    std::set<int> ports;
    // Each claim lasts as long as this process, so a repeated number would leave fewer than 20 in
    // the set.
    for (int i = 0; i < 20; ++i)
        ports.insert(freeTcpPort());
    EXPECT_EQ(ports.size(), 20u);
}

TEST(TestSupport, ChildProcessExitCodesAndStop)
{
    TempDir dir;
    ChildProcess quick({"sh", "-c", "echo hello; exit 3"}, {}, dir.path() + "/log");
    EXPECT_EQ(quick.waitExit(5000ms), 3);
    EXPECT_EQ(quick.output(), "hello\n");

    ChildProcess slow({"sleep", "30"});
    EXPECT_TRUE(slow.running());
    // sleep doesn't catch SIGTERM, so the signal ends it and the code is 128 + 15 = 143.
    EXPECT_EQ(slow.stop(), 128 + SIGTERM);
    EXPECT_FALSE(slow.running());
}

TEST(TestSupport, PrivateHomeAndDisplayWithWindowManager)
{
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    {
        TempHome home;
        EXPECT_EQ(std::getenv("HOME"), home.path());
        EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), home.configHome());

        XvfbServer x(true);
        EXPECT_EQ(std::getenv("DISPLAY"), x.display());
        const std::string shot = home.path() + "/screen.png";
        EXPECT_TRUE(takeScreenshot(shot));
        EXPECT_TRUE(std::filesystem::exists(shot));
    }
    EXPECT_EQ(std::getenv("HOME") ? std::getenv("HOME") : "", oldHome);
}
