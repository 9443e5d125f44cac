/*
 * Sends messages through Qt's logging calls with logMessageHandler installed and checks what lands
 * in the log folder. The fixture gives each test a temporary home, a log folder in it and the
 * handler, and puts the previous handler back afterwards. Tests then read a log through lines()
 * and take the text off its timestamp with kLine. One test calls the handler directly, because a
 * fatal message sent through Qt would end the process.
 */
#include "LogFiles.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quorvel::test;

namespace {

class LogFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The home member already exists when SetUp runs, so the log folder is made inside it.
        // TearDown runs before that member is destroyed, so the handler is uninstalled while its
        // folder still stands.
        previous = qInstallMessageHandler(logMessageHandler);
        QDir().mkpath(logFolderPath());
    }
    void TearDown() override { qInstallMessageHandler(previous); }

    // A log that can't be opened gives an empty list, so a missing file shows up in the callers as
    // a wrong line count.
    static QStringList lines(const char* file)
    {
        QFile log(logFolderPath() + QLatin1Char('/') + QLatin1String(file));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList result = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
        // Splitting "a\n" gives "a" and an empty string; the empty tail is checked and dropped
        // here. An unfinished last line fails this check and is missing from the result.
        EXPECT_EQ(result.takeLast(), QString()) << "every line ends with a line feed";
        return result;
    }

    TempHome home;
    QtMessageHandler previous = nullptr;
};

// Group 1 holds the message text after "]-- "; the anchors make the pattern cover the whole line.
const QRegularExpression kLine(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]-- (.*)$"));

TEST_F(LogFilesTest, EachTypeLandsInItsOwnFileAsTimeAndText)
{
    ASSERT_EQ(logFolderPath(), QString::fromStdString(home.dataFolder() + "/logs"));

    qDebug("x");
    qWarning("disk %s", "full");
    // The percent signs must come out as they went in: text put together with chained QString::arg
    // calls could take "%1" or "%2" for a place to fill.
    qCritical("%s", "100%2 done %1");
    qInfo("never written");

    const struct {
        const char* file;
        QString text;
    } expected[] = {
        {"debug.log", QStringLiteral("x")},
        {"warning.log", QStringLiteral("disk full")},
        {"critical.log", QStringLiteral("100%2 done %1")},
    };
    for (const auto& row : expected) {
        const QStringList written = lines(row.file);
        ASSERT_EQ(written.size(), 1) << row.file;
        const auto match = kLine.match(written.first());
        ASSERT_TRUE(match.hasMatch()) << row.file << ": " << written.first().toStdString();
        EXPECT_EQ(match.captured(1), row.text) << row.file;
        // The 24 characters are two brackets, 19 of date and time, and the three of "-- ". The
        // line for "x" is therefore 25 long, and a trailing carriage return would make it 26.
        EXPECT_EQ(written.first().size(), 24 + row.text.size()) << "no carriage return, no context";
    }
    EXPECT_FALSE(QFile::exists(logFolderPath() + QStringLiteral("/fatal.log")));
    EXPECT_EQ(QDir(logFolderPath()).entryList(QDir::Files).size(), 3) << "info messages go nowhere";
}

TEST_F(LogFilesTest, ChineseTextIsWrittenAsUtf8)
{
    qDebug("%s", "检查更新失败");
    const QStringList written = lines("debug.log");
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written.first().endsWith(QStringLiteral("-- 检查更新失败")));
}

TEST_F(LogFilesTest, ConcurrentWritersKeepLinesWhole)
{
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 200;
    // Long lines make it likelier that writers without a common lock would cut into each other.
    const QString filler(300, QLatin1Char('y'));
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing it; the filler can be
        // shared by reference because the threads are joined before it goes away.
        writers.emplace_back([t, &filler] {
            for (int i = 0; i < kLinesEach; ++i)
                qDebug("writer %d line %d %s", t, i, qPrintable(filler));
        });
    }
    for (auto& writer : writers)
        writer.join();

    const QStringList written = lines("debug.log");
    // All 1600 lines must be there, but their order between threads is left open.
    ASSERT_EQ(written.size(), kThreads * kLinesEach);
    const QRegularExpression whole(QStringLiteral("^writer \\d line \\d+ y{300}$"));
    for (const QString& line : written) {
        const auto match = kLine.match(line);
        ASSERT_TRUE(match.hasMatch() && whole.match(match.captured(1)).hasMatch()) << line.toStdString();
    }
}

TEST_F(LogFilesTest, MessagesBeforeTheFolderExistsAreLostQuietly)
{
    // Takes away the folder that SetUp made. The later "kept" line shows that a failed write
    // doesn't stop logging once the folder is back.
    QDir(logFolderPath()).removeRecursively();
    qDebug("lost");
    EXPECT_FALSE(QFile::exists(logFolderPath()));
    QDir().mkpath(logFolderPath());
    qDebug("kept");
    const QStringList written = lines("debug.log");
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written.first().endsWith(QStringLiteral("-- kept")));
}

// A link someone placed in the logs folder never leads a line to its
// target: the log becomes a file of its own instead.
TEST_F(LogFilesTest, LinksAtTheLogFilesLeaveTheirTargetsUntouched)
{
    const QString target = QString::fromStdString(home.path()) + QStringLiteral("/someone-elses-file");
    const struct {
        QtMsgType type;
        const char* file;
    } logs[] = {
        {QtDebugMsg, "debug.log"}, {QtWarningMsg, "warning.log"}, {QtCriticalMsg, "critical.log"}, {QtFatalMsg, "fatal.log"},
    };
    for (const auto& log : logs) {
        const QString link = logFolderPath() + QLatin1Char('/') + QLatin1String(log.file);
        // The links are made before their target exists; the target is then written under its own
        // path, not through a link.
        ASSERT_TRUE(QFile::link(target, link)) << log.file;
    }
    {
        QFile precious(target);
        ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
        precious.write("precious\n");
    }

    // Straight to the handler: Qt itself would end the process after a
    // fatal message.
    for (const auto& log : logs)
        logMessageHandler(log.type, QMessageLogContext(), QStringLiteral("a line"));

    QFile precious(target);
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), QByteArray("precious\n"));
    for (const auto& log : logs) {
        EXPECT_FALSE(QFileInfo(logFolderPath() + QLatin1Char('/') + QLatin1String(log.file)).isSymLink()) << log.file;
        EXPECT_EQ(lines(log.file).size(), 1) << log.file;
    }
}

} // namespace
