// The version check: the compare, the Version file, and what a window
// decides from the server's answer, fetched from a real local update server.

#include "ChangeList.h"
#include "Loopback.h"
#include "UpdateReceiver.h"
#include "UpdateServer.h"
#include "VersionCheck.h"

#include <QuorvelSettings.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

using namespace quorvel::test;

namespace {

TEST(VersionCompare, FirstDifferingComponentDecidesAsANumber)
{
    const struct {
        const char* installed;
        const char* server;
        bool newer;
    } cases[] = {
        {"1.0.4", "1.0.5", true},    {"1.0.4", "1.1.0", true},  {"1.0.4", "2", true},
        {"1.0.4", "1.0.4", false},   {"1.0.4", "0.9.9", false}, {"1.0.4", "1.0.10", true},
        {"1.0.4", "1.0.4.1", false}, {"1.0.x", "1.0.5", true},  {"1..4", "1.0.5", true},
        {"1.0.4", "1.0", false},     {"1.0.4", "", false},      {"1.0.4", "x.y.z", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNewerVersion(c.installed, c.server), c.newer) << c.installed << " against " << c.server;
        EXPECT_FALSE(isForcedUpdate(c.installed, c.server, false));
        // The forced flag adds no update of its own; it only moves a newer version from optional
        // to forced. For a newer version one of the two predicates holds, otherwise neither does.
        EXPECT_EQ(isForcedUpdate(c.installed, c.server, true), c.newer);
        EXPECT_EQ(isOptionalUpdate(c.installed, c.server, false), c.newer);
        EXPECT_FALSE(isOptionalUpdate(c.installed, c.server, true));
    }
}

TEST(VersionFile, ReadsVersionAndForcedFlag)
{
    // The flag counts only when the second line is exactly "true": a capital, a trailing space or
    // a "true" on the third line leaves the update optional. CRLF line ends are accepted.
    const struct {
        const char* body;
        bool valid;
        const char* version;
        bool forced;
    } cases[] = {
        {"1.0.5\ntrue\n", true, "1.0.5", true},
        {"1.0.5\r\ntrue\r\n", true, "1.0.5", true},
        {"1.0.5", true, "1.0.5", false},
        {"1.0.5\nTrue\n", true, "1.0.5", false},
        {"1.0.5\ntrue \n", true, "1.0.5", false},
        {"1.0.5\nfalse\ntrue\n", true, "1.0.5", false},
        {"", false, "", false},
        {"<html><body>portal</body></html>\n", false, "", false},
        // Refused whole: nothing of a file that is no Version file is taken.
        {"1.0.5-beta\ntrue\n", false, "", false},
        {"1..5\ntrue\n", false, "", false},
    };
    for (const auto& c : cases) {
        const VersionFile file = readVersionFile(c.body);
        EXPECT_EQ(file.valid, c.valid) << c.body;
        EXPECT_EQ(file.version, QString(c.version)) << c.body;
        EXPECT_EQ(file.forced, c.forced) << c.body;
    }
}

// The change list a newer version's page shows: one row per line.
TEST(ChangeList, EveryLineIsOneRowAndNothingElseIs)
{
    // A line feed ends a row rather than opening another, so "\n" is one empty row while an empty
    // body has none. Only the one carriage return directly before a line feed is dropped:
    // "a\r\r\n" keeps "a\r". A byte that is not UTF-8 becomes U+FFFD.
    const struct {
        QByteArray body;
        QStringList rows;
    } cases[] = {
        {"修复了推流卡顿\n新增文字来源\n\n优化启动速度\n", {"修复了推流卡顿", "新增文字来源", "", "优化启动速度"}},
        {"one\r\ntwo", {"one", "two"}},
        {"", {}},
        {"\n", {""}},
        {"a\r\r\nb\rc", {"a\r", "b\rc"}},
        {"\xff bad\n", {QString(QChar(0xfffd)) + " bad"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readChangeList(c.body), c.rows) << c.body.toStdString();
}

std::string nextMajor()
{
    // Built from the running version, so the rows stay newer after a version bump: 1.0.4 gives
    // "2.0.0".
    return std::to_string(currentVersion().section('.', 0, 0).toInt() + 1) + ".0.0";
}

TEST(VersionCheck, DecidesFromTheServersAnswer)
{
    TempHome home;
    UpdateServer server;
    SilentTcpServer silent;
    const std::string current = currentVersion().toStdString();
    const std::string silentBase = "http://127.0.0.1:" + std::to_string(silent.port()) + "/castrel/update";
    const struct {
        const char* name;
        std::optional<std::string> versionFile; // none: no such file (404)
        std::string baseUrl;                     // empty: the update server
        int code;
        UpdateCheckResult result;
    } cases[] = {
        {"newer", nextMajor() + "\n", "", 200, UpdateCheckResult::Optional},
        {"newer forced", nextMajor() + "\ntrue\n", "", 200, UpdateCheckResult::Forced},
        {"newer, forced in other case", nextMajor() + "\nTRUE\n", "", 200, UpdateCheckResult::Optional},
        {"same forced", current + "\ntrue\n", "", 200, UpdateCheckResult::Current},
        {"older forced", "0\ntrue\n", "", 200, UpdateCheckResult::Current},
        {"malformed", "<html>sign in to the network</html>\n", "", 200, UpdateCheckResult::Failed},
        {"empty", "", "", 200, UpdateCheckResult::Failed},
        {"missing", std::nullopt, "", 404, UpdateCheckResult::Failed},
        {"time-out", std::nullopt, silentBase, 0, UpdateCheckResult::Failed},
    };
    ::setenv("QUORVEL_HTTP_LOW_SPEED_TIME_S", "1", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((server.contentDir() + "/Version").c_str());
        // The file of the previous row was just deleted, so a row without a value gets a 404. An
        // empty string still writes an empty file, which arrives with code 200 and must fail on
        // its content.
        if (c.versionFile)
            server.writeFile("Version", *c.versionFile);
        ::setenv("QUORVEL_UPDATE_BASE_URL", (c.baseUrl.empty() ? server.baseUrl() : c.baseUrl).c_str(), 1);
        // The URL was changed in the environment; the reload makes the settings take it up before
        // the check starts.
        quorvel::settings::reload();

        // A new receiver for each row, so the first reply is the one this row caused.
        UpdateReceiver window;
        startVersionCheck(&window);
        ASSERT_TRUE(waitForEvents([&] { return !window.replies.isEmpty(); }, std::chrono::seconds(20)));
        const Reply& reply = window.replies.front();
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(reply.url, updateBaseUrl() + "/Version");
        EXPECT_EQ(updateCheckResult(reply.code, reply.body), c.result);
    }
    ::unsetenv("QUORVEL_HTTP_LOW_SPEED_TIME_S");
    ::unsetenv("QUORVEL_UPDATE_BASE_URL");
    // Without this reload the settings would keep the last row's URL, that of the silent server,
    // for later tests in the process.
    quorvel::settings::reload();
}

} // namespace
