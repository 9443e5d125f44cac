// What the update client's downloads make of servers that misbehave: every
// failure is a reply other than 200 within the HTTP time-outs, no body grows
// past its limit, and a file's name reaches the server as it is.

#include "DownLoadThread.h"
#include "FileManifest.h"
#include "Loopback.h"
#include "UpdateFixture.h"
#include "UpdateReceiver.h"
#include "UpdateServer.h"
#include "UpdateStaging.h"
#include "VersionCheck.h"

#include <QuorvelSettings.h>

#include <QCryptographicHash>
#include <QPointer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// The limit in force for the misbehaving servers: a body of 4096 bytes passes, one of 4097 fails.
constexpr int kBodyLimit = 4096;

std::string loopbackUrl(int port, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Runs one download and hands back its first reply. When nothing arrives within 30 s the code is
// -100, which no case below expects, so a hanging download shows as a wrong code instead of
// blocking the test.
Reply fetch(const std::string& url)
{
    UpdateReceiver receiver;
    auto* thread = new DownLoadThread(QString::fromStdString(url), false, QString(), QString());
    // Connected before start(), or a quick reply could be emitted with nobody listening. The
    // string form of connect is matched only at run time, so the signatures here have to follow
    // the signal and the slot.
    QObject::connect(thread, SIGNAL(finished(int, QByteArray, QString)), &receiver,
                     SLOT(checkUpdateFinished(int, QByteArray, QString)));
    thread->start();
    if (!waitForEvents([&] { return !receiver.replies.isEmpty(); }, 30s))
        return {-100, {}, {}};
    return receiver.replies.front();
}

TEST(DownLoadThread, EveryMisbehavingServerEndsInAFailedReply)
{
    TempHome home;
    UpdateServer server;
    SilentTcpServer silent;
    const std::string limitBody(kBodyLimit, 'x');
    // Promises 1000 bytes and delivers 16, so the 200 in the status line must not be enough for
    // success.
    FixedReplyServer cut("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly these bytes");
    // With no Content-Length the body ends where the connection closes, so the limit can't be
    // checked up front: it has to be noticed while the bytes come in, here at byte 4097.
    FixedReplyServer unboundedOver("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + limitBody + "y");
    FixedReplyServer unboundedAtLimit("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + limitBody);
    server.writeFile("at-limit.bin", limitBody);
    server.writeFile("over-limit.bin", limitBody + "y");
    const ScopedSetting limit("QUORVEL_HTTP_MAX_BODY_BYTES", std::to_string(kBodyLimit));
    // Lets the silent server be given up after about a second, well within the 30 s that fetch()
    // waits.
    const ScopedSetting lowSpeed("QUORVEL_HTTP_LOW_SPEED_TIME_S", "1");

    // Code 0 stands for a download that got no complete, acceptable reply, even when the status
    // line said 200; a refusal by the server keeps its own status, as the 404 does.
    const struct {
        const char* name;
        std::string url;
        int code;
        std::string body; // of a 200
    } cases[] = {
        {"missing file", server.baseUrl() + "/FileInfo_9.9.9.ini", 404, {}},
        {"transfer cut short", loopbackUrl(cut.port(), "/castrel/update/FileInfo_9.9.9.ini"), 0, {}},
        {"silent server", loopbackUrl(silent.port(), "/castrel/update/FileInfo_9.9.9.ini"), 0, {}},
        {"declared length over the limit", server.baseUrl() + "/over-limit.bin", 0, {}},
        {"body without length over the limit", loopbackUrl(unboundedOver.port(), "/x"), 0, {}},
        {"declared length at the limit", server.baseUrl() + "/at-limit.bin", 200, limitBody},
        {"body without length at the limit", loopbackUrl(unboundedAtLimit.port(), "/x"), 200, limitBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = fetch(c.url);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(reply.url.toStdString(), c.url);
        if (c.code == 200) {
            EXPECT_EQ(reply.body.toStdString(), c.body);
        }
    }
}

TEST(DownLoadThread, NamesWithUrlCharactersFetchAndSaveTheRightFile)
{
    TempHome home;
    UpdateServer server;
    TempDir saved("download-saved");
    // Each name is also a plausible other file: "a%41" must not be read as "aA".
    const std::vector<std::string> names = {
        "RunDir_9.9.9/doc/read me.txt",   "RunDir_9.9.9/doc/a#b.txt",    "RunDir_9.9.9/doc/a?b=1.txt",
        "RunDir_9.9.9/doc/a%41.txt",      "RunDir_9.9.9/doc/aA.txt",     "RunDir_9.9.9/doc/100% sure #1.txt",
        "RunDir_9.9.9/my data/日志.txt",  "RunDir_9.9.9/doc/a%2Fb.txt",
    };
    // The content repeats the name, so a mix-up can't go unseen: "a%41.txt" decoded on the way
    // would bring back the content of "aA.txt", which exists too.
    for (const std::string& name : names)
        server.writeFile(name, "content of " + name);

    QVector<QString> urls;
    for (const std::string& name : names)
        urls.append(QString::fromStdString(server.baseUrl() + "/" + name));
    UpdateReceiver receiver;
    // What follows this prefix in a URL becomes the path below the saving folder:
    // "RunDir_9.9.9/doc/a#b.txt" on the server is saved as "doc/a#b.txt".
    const QString prefix = QString::fromStdString(server.baseUrl() + "/RunDir_9.9.9/");
    auto* thread = new DownLoadThread(urls, true, prefix, QString::fromStdString(saved.path()));
    QObject::connect(thread, SIGNAL(finished(int, QByteArray, QString)), &receiver,
                     SLOT(checkUpdateFinished(int, QByteArray, QString)));
    thread->start();
    // Ends early at the first reply other than 200, since a batch stops there and the remaining
    // replies would never come.
    ASSERT_TRUE(waitForEvents([&] { return receiver.replies.size() == urls.size()
                                           || (!receiver.replies.isEmpty() && receiver.replies.back().code != 200); },
                              30s));
    ASSERT_EQ(receiver.replies.size(), urls.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Reply& reply = receiver.replies[int(i)];
        EXPECT_EQ(reply.code, 200);
        EXPECT_EQ(reply.body.toStdString(), "content of " + names[i]);
        EXPECT_EQ(readFile(saved.path() + "/" + names[i].substr(std::string("RunDir_9.9.9/").size())),
                  "content of " + names[i]);
    }
}

// The user gives up on an update whose server hangs and starts the next one.
using AbandonedStaging = InstalledVersion;

TEST_F(AbandonedStaging, TheNextDownloadStartsAtOnceAndTheAbandonedOneReportsNothing)
{
    SilentTcpServer silent;
    // Long enough that waiting for the hung transfer would outlast the test.
    const ScopedSetting lowSpeed("QUORVEL_HTTP_LOW_SPEED_TIME_S", "60");
    const QString readme = QStringLiteral("doc/readme.txt");
    const QString newReadme = QString::fromLatin1(
        QCryptographicHash::hash("new readme", QCryptographicHash::Md5).toHex());

    UpdateReceiver abandoned;
    abandoned.stagingVersion = QStringLiteral("9.9.8");
    {
        // Only the first download may see the hung server: at the end of this block the setting is
        // undone, and the next download goes to the fixture's server.
        const ScopedSetting hungServer("QUORVEL_UPDATE_BASE_URL", loopbackUrl(silent.port(), "/castrel/update"));
        ASSERT_NE(startUpdateDownload(abandoned.stagingVersion, {readme}, {}, {{readme, newReadme}}, &abandoned),
                  nullptr);
    }
    // Without this wait the second download could start before the first has a transfer under way,
    // and the test would prove nothing about abandoning one.
    ASSERT_TRUE(silent.waitForClient(20s)) << "the abandoned download never asked";

    UpdateReceiver current;
    current.stagingVersion = kVersion;
    ASSERT_NE(startUpdateDownload(kVersion, {readme}, {}, {{readme, newReadme}}, &current), nullptr);
    ASSERT_TRUE(waitForEvents([&] { return !current.progress.isEmpty(); }, 20s));
    EXPECT_EQ(current.replies.front().code, 200);
    EXPECT_EQ(current.progress.back(), qMakePair(1, 1));
    EXPECT_EQ(readFile(staging() + "/doc/readme.txt"), "new readme");
    // front() is reached only when the expectation fails, so an empty list is never read.
    EXPECT_TRUE(abandoned.replies.isEmpty()) << abandoned.replies.front().code;
    EXPECT_TRUE(abandoned.progress.isEmpty());
}

} // namespace
