/*
 * Checks what initUserData does to the data folder and to the global configuration it loads. A
 * test prepares files under a temporary home, calls initUserData, then compares the files on disk
 * with the values GlobalConfig gives, so defaults held in memory and text saved in the file are
 * told apart. The configuration is read only after that call. GoogleTest builds a new fixture, and
 * with it a new home, for each test, while the ObsManager made in main serves them all.
 */
#include "ObsManager.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace quorvel::test;

namespace {

class UserDataTest : public ::testing::Test {
protected:
    QString data(const char* relative) const
    {
        return QString::fromStdString(home.dataFolder()) + QLatin1Char('/') + QLatin1String(relative);
    }
    // Creates the parent folders first, because opening a QFile does not, and replaces earlier
    // content. The file closes when the helper returns, so its bytes are written out before the
    // test goes on. A failing ASSERT leaves only this helper: the failure is recorded but the
    // calling test runs on.
    void writeFile(const char* relative, const QByteArray& content) const
    {
        QDir().mkpath(QFileInfo(data(relative)).absolutePath());
        QFile file(data(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A file that is missing or cannot be opened reads as empty, so a test that expects empty
    // content must also check that the file exists.
    QByteArray readFile(const char* relative) const
    {
        QFile file(data(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TempHome home;
    ObsManager& app = *ObsManager::instance();
};

TEST_F(UserDataTest, FirstStartCreatesTheFoldersAndAnEmptyGlobalIni)
{
    ASSERT_TRUE(app.initUserData());
    for (const char* folder : {"basic", "basic/profiles", "basic/profiles/Untitled", "basic/scenes", "logs", "crashes",
                               "plugin_config"})
        EXPECT_TRUE(QFileInfo(data(folder)).isDir()) << folder;
    EXPECT_FALSE(QFileInfo::exists(data("plugins")));
    EXPECT_TRUE(QFileInfo(data("global.ini")).isFile());
    EXPECT_TRUE(readFile("global.ini").trimmed().isEmpty()) << "defaults stay in memory";

    // The file on disk is empty at this point, so the values below can only come from the
    // defaults.
    config_t* global = app.GlobalConfig();
    EXPECT_STREQ(config_get_string(global, "General", "Language"), "zh-CN");
    EXPECT_EQ(config_get_uint(global, "General", "MaxLogs"), 10u);
    EXPECT_STREQ(config_get_string(global, "Basic", "ProfileDir"), "Untitled");
    EXPECT_STREQ(config_get_string(global, "Basic", "SceneCollectionFile"), "Default");
    EXPECT_TRUE(config_get_bool(global, "BasicWindow", "PreviewEnabled"));
    EXPECT_FALSE(config_get_bool(global, "BasicWindow", "CenterSnapping"));
    EXPECT_DOUBLE_EQ(config_get_double(global, "BasicWindow", "SnapDistance"), 10.0);
    EXPECT_EQ(config_get_int(global, "BasicWindow", "cx"), 0);
}

TEST_F(UserDataTest, LaterStartKeepsTheUsersValues)
{
    const QByteArray saved = "[Basic]\nProfileDir=Mine\n\n[BasicWindow]\ncx=800\nPreviewEnabled=false\n";
    writeFile("global.ini", saved);
    ASSERT_TRUE(app.initUserData());

    config_t* global = app.GlobalConfig();
    EXPECT_STREQ(config_get_string(global, "Basic", "ProfileDir"), "Mine");
    EXPECT_EQ(config_get_int(global, "BasicWindow", "cx"), 800);
    EXPECT_FALSE(config_get_bool(global, "BasicWindow", "PreviewEnabled"));
    // The saved file has no Profile key, so the default fills the gap beside the user's own
    // values.
    EXPECT_STREQ(config_get_string(global, "Basic", "Profile"), "Untitled");
    EXPECT_EQ(readFile("global.ini"), saved) << "opening never rewrites the file";
}

TEST_F(UserDataTest, DamagedGlobalIniIsKeptAsideAndAGoodOneIsNot)
{
    // The binary row needs its explicit length: a plain conversion from a C string would stop at
    // the first zero byte, after 12 bytes, and drop the control bytes the row is about.
    const struct {
        const char* name;
        QByteArray content;
        bool damaged;
    } rows[] = {
        {"as the program writes it", "[General]\nLanguage=zh-CN\n\n[BasicWindow]\ncx=800\n", false},
        {"hand-edited", "\xEF\xBB\xBF; mine\r\n# note\r\n[Basic]\r\nProfile=主播\r\nEmpty=\r\n  \r\n", false},
        {"empty", "", false},
        {"garbage", "[General]\nLanguage=zh-CN\nthis line is no setting\n", true},
        {"binary", QByteArray("[General]\nA=\0\x01", 15), true},
        {"not UTF-8", "[General]\nName=\xff\xfe\n", true},
    };
    for (const auto& row : rows) {
        // The rows share one home, so both files are removed first; a copy kept for one damaged
        // row would otherwise still be there when the next row is checked.
        QFile::remove(data("global.ini"));
        QFile::remove(data("global.ini.unreadable"));
        writeFile("global.ini", row.content);
        ASSERT_TRUE(app.initUserData()) << row.name;
        EXPECT_EQ(QFileInfo::exists(data("global.ini.unreadable")), row.damaged) << row.name;
        if (row.damaged) {
            EXPECT_EQ(readFile("global.ini.unreadable"), row.content) << row.name << ": kept as it was";
            // The binary and the non-UTF-8 rows contain no Language key, so for them zh-CN can
            // only be the default.
            EXPECT_STREQ(config_get_string(app.GlobalConfig(), "General", "Language"), "zh-CN") << row.name;
        } else {
            EXPECT_EQ(readFile("global.ini"), row.content) << row.name << ": left alone";
        }
    }
}

TEST_F(UserDataTest, OlderLayoutMovesIntoTheDefaultProfileOnce)
{
    writeFile("basic/basic.ini", "[Video]\nBaseCX=1280\n");
    writeFile("basic/service.json", "{}");
    writeFile("basic/scenes.json", "{\"name\":\"old\"}");
    ASSERT_TRUE(app.initUserData());

    EXPECT_EQ(readFile("basic/profiles/Untitled/basic.ini"), QByteArray("[Video]\nBaseCX=1280\n"));
    EXPECT_EQ(readFile("basic/profiles/Untitled/service.json"), QByteArray("{}"));
    EXPECT_EQ(readFile("basic/scenes/Untitled.json"), QByteArray("{\"name\":\"old\"}"));
    // The old files have to be gone as well, which tells a move from a copy.
    for (const char* gone : {"basic/basic.ini", "basic/service.json", "basic/scenes.json"})
        EXPECT_FALSE(QFileInfo::exists(data(gone))) << gone;

    // With the new layout in place, files in basic/ stay where they are.
    writeFile("basic/stray.ini", "x");
    ASSERT_TRUE(app.initUserData());
    EXPECT_TRUE(QFileInfo::exists(data("basic/stray.ini")));
    EXPECT_FALSE(QFileInfo::exists(data("basic/profiles/Untitled/stray.ini")));
}

TEST_F(UserDataTest, UnusableDataFolderThrowsTheStartUpText)
{
    // A file where the configuration folder should be: no folder can be
    // made below it, even for root.
    const std::string blocker = home.path() + "/blocker";
    QFile file(QString::fromStdString(blocker));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ::setenv("XDG_CONFIG_HOME", (blocker + "/config").c_str(), 1);

    try {
        app.initUserData();
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL() << "no failure reported";
    } catch (const char* failure) {
        EXPECT_STREQ(failure, "Failed to create required user directories");
    }
}

} // namespace
