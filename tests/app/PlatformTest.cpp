/*
 * Checks the helpers for screens, folders and files against a temporary home or folder. The file
 * tests share a fixture that turns relative names into paths inside its own folder, and they use
 * real files and folders to bring about both success and failure.
 */
#include "Platform.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace quorvel::test;

namespace {

// A screen covers left up to, but not including, left plus width, and likewise downwards. The
// second one spans x 1920 to 3199 and y 0 to 1023, so (3200, 0) and (1920, 1024) lie outside,
// although the first screen reaches further down.
TEST(PlatformTest, PointOnMonitorIncludesLeftTopEdgesOnly)
{
    const std::vector<MonitorRect> twoScreens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    const struct {
        int x, y;
        bool expected;
    } cases[] = {
        {0, 0, true},        {1919, 1079, true},   {1920, 1023, true}, // second screen starts there
        {1920, 1024, false}, {3200, 0, false},     {-1, 0, false},
        {0, 1080, false},    {3199, 1023, true},
    };
    for (const auto& row : cases)
        EXPECT_EQ(isPointOnMonitors(twoScreens, row.x, row.y), row.expected) << row.x << "," << row.y;
    // Without screens no point is on one.
    EXPECT_FALSE(isPointOnMonitors({}, 0, 0));
}

TEST(PlatformTest, DataFolderFollowsTheConfigurationFolder)
{
    TempHome home;
    EXPECT_EQ(dataFolderPath(), QString::fromStdString(home.dataFolder()));
    char path[512];
    ASSERT_GT(userConfigPath(path, sizeof(path), "QuorvelCastrel/global.ini"), 0);
    EXPECT_EQ(std::string(path), home.dataFolder() + "/global.ini");
    EXPECT_LT(userConfigPath(path, 8, "QuorvelCastrel/global.ini"), 1) << "a path that doesn't fit fails";
    // The ten bytes are six of UTF-8 text, the NUL and three of the tail; the conversion must stop
    // at the NUL although the string's length goes on past it.
    EXPECT_EQ(fromLocalStdString(std::string("弹幕\0tail", 10)), QStringLiteral("弹幕"));
}

class FileHelpersTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return QString::fromStdString(dir.path()) + QLatin1Char('/') + relative; }
    TempDir dir;
};

TEST_F(FileHelpersTest, MakePathCreatesParentsButNotTheLastElement)
{
    ASSERT_TRUE(makePathFor(path(QStringLiteral("a/b/c/file.ini"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("a/b/c"))).isDir());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("a/b/c/file.ini"))));
    // folderExists, like makePathFor, takes a file's path and looks at the folder that holds it,
    // so it is true here although the file is missing.
    EXPECT_TRUE(folderExists(path(QStringLiteral("a/b/c/file.ini"))));
    EXPECT_FALSE(folderExists(path(QStringLiteral("a/b/missing/file.ini"))));
}

// The result is 0 for a file that was read, even an empty one, -1 when only the file is missing
// and -2 when its folder is missing too.
TEST_F(FileHelpersTest, ReadFileAllTellsMissingFolderFromMissingFile)
{
    QDir().mkpath(path(QStringLiteral("folder")));
    QFile empty(path(QStringLiteral("folder/empty.byte")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile plain(path(QStringLiteral("folder/Version")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("1.2.3\ntrue\n");
    plain.close();

    const struct {
        const char* file;
        int result;
        QByteArray content;
    } cases[] = {
        {"folder/empty.byte", 0, {}},
        {"folder/Version", 0, "1.2.3\ntrue\n"}, // a file without a suffix is still a file
        {"folder/missing.byte", -1, {}},
        {"nowhere/missing.byte", -2, {}},
    };
    for (const auto& row : cases) {
        // Starting with old content shows that a read replaces the buffer: the empty file must
        // leave it empty. After a failed read the buffer is not checked.
        QByteArray out("stale");
        EXPECT_EQ(readFileAll(path(QLatin1String(row.file)), out), row.result) << row.file;
        if (row.result == 0) {
            EXPECT_EQ(out, row.content) << row.file;
        }
    }
}

TEST_F(FileHelpersTest, WriteReplacesTheWholeFileAndReportsFailures)
{
    const QString file = path(QStringLiteral("deep/down/ua.byte"));
    ASSERT_TRUE(writeFileBytes(file, QByteArray("a much longer first content"), true));
    // Only the first 9 of the 18 bytes may be written. The earlier content is longer, so a write
    // that didn't cut the file off would leave its end behind.
    ASSERT_TRUE(writeFileData(file, QByteArray("new bytes and more"), 9, false));
    QByteArray out;
    ASSERT_EQ(readFileAll(file, out), 0);
    EXPECT_EQ(out, QByteArray("new bytes"));

    // A folder with the file's own name makes both writing and creating fail, and it must still be
    // a folder afterwards.
    QDir().mkpath(path(QStringLiteral("taken.ini")));
    EXPECT_FALSE(writeFileBytes(path(QStringLiteral("taken.ini")), QByteArray("x"), true)) << "a folder is in the way";
    EXPECT_FALSE(createFile(path(QStringLiteral("taken.ini")), QIODevice::WriteOnly));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("taken.ini"))).isDir());

    QFile blocker(path(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(writeFileBytes(path(QStringLiteral("blocker/inside.ini")), QByteArray("x"), true))
        << "a file stands where the folder should be";
}

TEST_F(FileHelpersTest, CreateFileStartsEmpty)
{
    const QString file = path(QStringLiteral("temp/UpdateInfo.ini"));
    ASSERT_TRUE(writeFileBytes(file, QByteArray("old"), true));
    // The file already holds three bytes, so a size of 0 shows that creating it again empties it.
    ASSERT_TRUE(createFile(file, QIODevice::WriteOnly));
    EXPECT_EQ(QFileInfo(file).size(), 0);
}

} // namespace
