// The data folder on a real, full disk (a 3 MB tmpfs filled to the last
// byte): session after session the host adds a text and quits, by the
// window or by SIGTERM. Nothing saved before is lost: the scene file or its
// backup still holds the earlier text as whole JSON, global.ini, basic.ini
// and ua.byte are as they were, and the host is told that the save failed.

#include "CastrelSim.h"
#include "TestSupport.h"
#include "Tmpfs.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFailedSave = "场景保存失败，请检查磁盘空间和文件夹权限，修改尚未保存";

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool fileExists(const std::string& path)
{
    return std::ifstream(path).good();
}

// Whether the text is whole JSON: one object, parsed to its end.
bool wholeJson(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

class FullDisk : public ::testing::Test {
protected:
    std::string data() const { return home.dataFolder(); }
    std::string scene() const { return data() + "/basic/scenes/Default.json"; }

    // Runs one session; its printed output (the message boxes).
    std::string session(const std::string& text, const std::string& quit, int* code)
    {
        const std::string log = home.path() + "/session-" + quit + ".log";
        ChildProcess program({FULL_DISK_SESSION_PATH, text, quit}, sim.settingsEnvironment(), log);
        const std::optional<int> exit = program.waitExit(120s);
        *code = exit.value_or(-1);
        return readBytes(log);
    }

    TempHome home;
    XvfbServer display;
    CastrelSim sim;
};

TEST_F(FullDisk, ThreeSessionsLoseNothingAndTellTheHost)
{
    Tmpfs disk(data(), {3ull << 20});
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    // The logs get a disk of their own, so the log can tell what happened.
    Tmpfs logs(data() + "/logs", {1ull << 20});
    ASSERT_TRUE(logs.mounted()) << logs.reason();

    int code = -1;
    std::string output = session("first text", "window", &code);
    ASSERT_EQ(code, 0) << output;
    ASSERT_NE(readBytes(scene()).find("first text"), std::string::npos) << "saved while there was room";
    EXPECT_EQ(output.find(kFailedSave), std::string::npos) << output;

    ASSERT_TRUE(disk.fill());
    const std::string before[] = {readBytes(data() + "/global.ini"),
                                  readBytes(data() + "/basic/profiles/Untitled/basic.ini"), readBytes(data() + "/ua.byte")};
    for (const std::string& file : before)
        ASSERT_FALSE(file.empty());

    const struct {
        const char* text;
        const char* quit;
    } sessions[] = {{"second text", "window"}, {"third text", "signal"}, {"fourth text", "window"}};
    for (const auto& row : sessions) {
        SCOPED_TRACE(std::string(row.text) + ", quit by " + row.quit);
        output = session(row.text, row.quit, &code);
        EXPECT_EQ(code, 0) << output;

        bool holdsFirstText = false;
        for (const std::string& path : {scene(), scene() + ".bak"}) {
            if (!fileExists(path))
                continue;
            const std::string content = readBytes(path);
            EXPECT_TRUE(wholeJson(content)) << path << " is whole JSON: " << content.size() << " bytes";
            holdsFirstText = holdsFirstText || (wholeJson(content) && content.find("first text") != std::string::npos);
        }
        EXPECT_TRUE(holdsFirstText) << "the scene or its backup still holds the text";

        const std::string after[] = {readBytes(data() + "/global.ini"),
                                     readBytes(data() + "/basic/profiles/Untitled/basic.ini"),
                                     readBytes(data() + "/ua.byte")};
        EXPECT_EQ(after[0], before[0]) << "global.ini";
        EXPECT_EQ(after[1], before[1]) << "basic.ini";
        EXPECT_EQ(after[2], before[2]) << "ua.byte";

        if (std::string(row.quit) == "window")
            EXPECT_NE(output.find(std::string("box: ") + kFailedSave), std::string::npos) << output;
        else
            EXPECT_NE(readBytes(data() + "/logs/debug.log").find(std::string("The last save failed: ") + kFailedSave),
                      std::string::npos);
    }
}

} // namespace
