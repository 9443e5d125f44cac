// The update dialog as a user meets it: a real window, its pages and message
// boxes, against a local update server and the real update installer.

#include "FileManifest.h"
#include "Loopback.h"
#include "StandIn.h"
#include "UpdateDialog.h"
#include "UpdateFixture.h"
#include "UpdateReceiver.h"
#include "VersionCheck.h"

#include <QuorvelSettings.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <filesystem>

namespace fs = std::filesystem;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// Answers the program's message boxes as they open: records each text and
// confirms it when the policy says so, else closes it.
class MessageBoxAnswerer : public QObject {
public:
    explicit MessageBoxAnswerer(std::function<bool(const QString&)> confirm)
        : confirm_(std::move(confirm))
    {
        // Timer events are also delivered in a nested event loop, so a box gets its answer even
        // while the call that opened it has not returned.
        connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::answer);
        timer_.start(20);
    }

    // One entry for each box, in the order they opened; tests compare the whole list to prove that
    // no further box appeared.
    QStringList texts;

private:
    void answer()
    {
        QWidget* box = QApplication::activeModalWidget();
        // The answer is only queued, so the box can still be the active one at the next tick.
        // Without the compare with answered_ its text would be recorded and answered twice.
        if (!box || box->objectName() != QLatin1String("alertdialog") || box == answered_)
            return;
        answered_ = box;
        const QString text = box->findChild<QLabel*>(QStringLiteral("label"))->text();
        texts.append(text);
        // Queued, so that what the answer opens gets answered by this timer too.
        if (confirm_(text))
            QMetaObject::invokeMethod(box->findChild<QPushButton*>(QStringLiteral("confirmButton")), "click",
                                      Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
    }

    std::function<bool(const QString&)> confirm_;
    QTimer timer_;
    // A QPointer turns null when its box is destroyed, so a later box that happens to get the same
    // address is not taken for the answered one.
    QPointer<QWidget> answered_;
};

const QString kRestartText = QStringLiteral("更新已完成，请重启");

// Page 0 shows the installed version, 1 offers the new one, 2 is up while the manifest is fetched
// and checked, and 3 while the files are downloaded.
int page(const UpdateDialog& dialog)
{
    return dialog.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex();
}

QString text(const UpdateDialog& dialog, const char* label)
{
    return dialog.findChild<QLabel*>(QString::fromLatin1(label))->text();
}

QPushButton* button(const UpdateDialog& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(QString::fromLatin1(name));
}

using UpdateDialogTest = InstalledVersion;

// The dialog is built as forced, yet with the server's version equal to the installed one the flag
// has no effect: page 0 shows and its button closes the window.
TEST_F(UpdateDialogTest, ShowsTheInstalledVersionWhenTheServerHasNothingNewer)
{
    UpdateDialog dialog(currentVersion(), true);
    dialog.show();
    EXPECT_EQ(page(dialog), 0);
    EXPECT_EQ(text(dialog, "currentVersionLabel"), QStringLiteral("当前版本") + currentVersion());
    button(dialog, "confirmButton")->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(UpdateDialogTest, AForcedUpdateOffersNoWayOut)
{
    // Declining the restart ends the test at the finished download, before the installer comes
    // into play.
    MessageBoxAnswerer answerer([](const QString&) { return false; });
    UpdateDialog dialog(kVersion, true);
    dialog.show();

    EXPECT_EQ(page(dialog), 1);
    EXPECT_EQ(text(dialog, "updateInfoTitleLabel"), QStringLiteral("发现新版本v9.9.9"));
    // isHidden() tells whether the button itself was hidden. isVisible() would also be false for a
    // button whose page is not the current one, and so prove nothing.
    EXPECT_TRUE(button(dialog, "updateInfoCancelButton")->isHidden());
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    // The change list arrives after the dialog is shown, and until then the view may have no model
    // at all, hence the null check before the row count.
    ASSERT_TRUE(waitForEvents([&] { return list->model() && list->model()->rowCount() == 3; }, 20s));
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("修复了推流断开的问题"));

    button(dialog, "updateConfirmButton")->click();
    // click() runs the connected slots before it returns, so the page has to have changed already,
    // with no events processed in between.
    EXPECT_EQ(page(dialog), 2);
    EXPECT_TRUE(button(dialog, "profreadCancelButton")->isHidden());
    ASSERT_TRUE(waitForEvents([&] { return !answerer.texts.isEmpty(); }, 20s));
    EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("更新已完成，请重启")});
    EXPECT_EQ(text(dialog, "progressLabel"), QStringLiteral("下载进度：100%"));
}

TEST_F(UpdateDialogTest, UpdatesThroughTheInstallerOnceTheUserConfirms)
{
    MessageBoxAnswerer answerer([](const QString&) { return true; });
    UpdateDialog dialog(kVersion, false);
    dialog.show();
    EXPECT_FALSE(button(dialog, "updateInfoCancelButton")->isHidden());
    button(dialog, "updateConfirmButton")->click();
    EXPECT_FALSE(button(dialog, "profreadCancelButton")->isHidden());

    // The files are replaced by another process, so the condition polls the disk. It also pumps
    // the event loop itself, since the downloads, the dialog and the answerer's timer need it to
    // get on. A matching tree is not enough: the staging folder must be gone too.
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return readTree(root()) == installedTree(newFiles_) && !fs::exists(staging());
    }, 30s)) << answerer.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("更新已完成，请重启")});
    EXPECT_TRUE(waitUntil([&] { return !readStandInLog(standInLog()).empty(); }, 10s));
}

TEST_F(UpdateDialogTest, TellsTheUserWhenTheInstallerCannotStart)
{
    // Removed before the update begins, so the download succeeds and only the start after the
    // confirmed restart fails. That is why two boxes are expected, the restart offer first.
    fs::remove(root() + "/Updater");
    MessageBoxAnswerer answerer([](const QString&) { return true; });
    UpdateDialog dialog(kVersion, false);
    dialog.show();
    button(dialog, "updateConfirmButton")->click();

    ASSERT_TRUE(waitForEvents([&] { return answerer.texts.size() == 2; }, 20s));
    EXPECT_EQ(answerer.texts,
              (QStringList{QStringLiteral("更新已完成，请重启"), QStringLiteral("无法启动更新程序，请稍后重试")}));
    EXPECT_EQ(readTree(root()).count("doc/readme.txt"), 1u);
    EXPECT_EQ(readFile(root() + "/doc/readme.txt"), "old readme");
}

TEST_F(UpdateDialogTest, ACorruptedDownloadOffersTheRetryAndChangesNothing)
{
    // Only the served file changes; the manifest keeps the MD5 of the original, so the download
    // completes but fails its check.
    server_.writeFile("RunDir_9.9.9/doc/readme.txt", "tampered on the way");
    MessageBoxAnswerer answerer([](const QString&) { return false; });
    const FileTree before = readTree(root());
    UpdateDialog dialog(kVersion, false);
    dialog.show();
    button(dialog, "updateConfirmButton")->click();

    ASSERT_TRUE(waitForEvents([&] { return !answerer.texts.isEmpty(); }, 20s));
    EXPECT_EQ(answerer.texts, QStringList{QStringLiteral("下载更新文件失败，请检测网络是否正确连接，完成后请重试!")});
    EXPECT_EQ(page(dialog), 3);
    // The progress stays where the failure stopped it, short of 100%.
    EXPECT_EQ(text(dialog, "progressLabel"), QStringLiteral("下载进度：33%"));
    EXPECT_EQ(readTree(root()), before);
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

// A forced update has no way out but its retry: every download that can
// fail must end in the failure message, and the retry must carry the update
// on once the server is well again.
TEST_F(UpdateDialogTest, EveryFailedStepOfAForcedUpdateOffersTheRetryThatCarriesOn)
{
    const QString failure = QStringLiteral("下载更新文件失败，请检测网络是否正确连接，完成后请重试!");
    const QString done = QStringLiteral("更新已完成，请重启");
    SilentTcpServer silent;
    // The header promises 4000 bytes but only 24 follow, ending after a comma where the MD5 should
    // begin. The transfer therefore breaks off inside the first manifest line.
    FixedReplyServer cut("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\nbin/64bit/libcastrel.so,");
    const std::string silentBase = "http://127.0.0.1:" + std::to_string(silent.port()) + "/castrel/update";
    const std::string cutBase = "http://127.0.0.1:" + std::to_string(cut.port()) + "/castrel/update";
    // A low-speed time of one second lets the silent server's row fail well within the 30 seconds
    // the test waits.
    const ScopedSetting lowSpeed("QUORVEL_HTTP_LOW_SPEED_TIME_S", "1");
    ScopedSetting base("QUORVEL_UPDATE_BASE_URL", server_.baseUrl());
    // 268435456 bytes are 256 MiB, the limit that mending restores.
    ScopedSetting limit("QUORVEL_HTTP_MAX_BODY_BYTES", "268435456");

    const std::string site = server_.contentDir() + "/";
    // Renaming keeps the published bytes, so unhide() can bring back the very file the manifest
    // describes. The returned closure owns both paths because it runs long after this call has
    // ended.
    const auto hide = [&](const char* path) {
        return [from = site + path, to = site + path + ".hidden"] { fs::rename(from, to); };
    };
    const auto unhide = [&](const char* path) {
        return [from = site + path + ".hidden", to = site + path] { fs::rename(from, to); };
    };
    // The URL is copied into the closure, but the setting is held by reference: base has to
    // outlive the table of cases.
    const auto useBase = [&](const std::string& url) { return [&base, url] { base.set(url); }; };
    const auto useLimit = [&](const char* bytes) { return [&limit, bytes] { limit.set(bytes); }; };

    // The values are page indexes, since they are compared directly with the page seen at the
    // failure.
    enum Step { Manifest = 2, Files = 3 }; // the page that shows while it runs
    // The limit picks the step that fails: 100 bytes already stop the manifest, while 50000 let it
    // through and stop a file of the download.
    const struct {
        const char* name;
        Step step;
        std::function<void()> breakIt;
        std::function<void()> mend;
    } cases[] = {
        {"manifest missing", Manifest, hide("FileInfo_9.9.9.ini"), unhide("FileInfo_9.9.9.ini")},
        {"manifest cut short", Manifest, useBase(cutBase), useBase(server_.baseUrl())},
        {"server silent at the manifest", Manifest, useBase(silentBase), useBase(server_.baseUrl())},
        {"manifest over the size limit", Manifest, useLimit("100"), useLimit("268435456")},
        {"file missing", Files, hide("RunDir_9.9.9/doc/readme.txt"), unhide("RunDir_9.9.9/doc/readme.txt")},
        {"file over the size limit", Files, useLimit("50000"), useLimit("268435456")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answerer is created before the dialog and destroyed after it, so its callback
        // reaches the dialog through a pointer that becomes null by itself.
        QPointer<UpdateDialog> shown;
        int pageAtFailure = -1;
        bool retryOffered = false;
        MessageBoxAnswerer answerer([&](const QString& text) {
            if (text != failure)
                return false;
            // The policy is called while the box is still open, so the active modal widget is the
            // failure box whose retry button is examined.
            QWidget* box = QApplication::activeModalWidget();
            auto* retry = box->findChild<QPushButton*>(QStringLiteral("confirmButton"));
            retryOffered = retry && retry->isVisible();
            pageAtFailure = shown ? page(*shown) : -1;
            // Mending happens before the confirming click, which is queued only after this policy
            // returns true. The retry thus meets a working server.
            c.mend();
            return true;
        });
        UpdateDialog dialog(kVersion, true);
        shown = &dialog;
        dialog.show();
        auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
        // The change list comes from the same server under the same limit. Breaking things before
        // it has arrived could hit that fetch instead of the step the row is about.
        ASSERT_TRUE(waitForEvents([&] { return list->model() && list->model()->rowCount() == 3; }, 20s));
        c.breakIt();
        button(dialog, "updateConfirmButton")->click();

        ASSERT_TRUE(waitForEvents([&] { return answerer.texts.contains(done); }, 30s))
            << answerer.texts.join(QLatin1Char('|')).toStdString();
        // Exactly one failure, then success: a second failure box would mean that the retry did
        // not carry the update on.
        EXPECT_EQ(answerer.texts, (QStringList{failure, done}));
        EXPECT_TRUE(retryOffered);
        EXPECT_EQ(pageAtFailure, c.step);
    }
}

// The change list is only read: without it the list says so, no box stands
// in the way, and the start button carries the update through.
TEST_F(UpdateDialogTest, AMissingChangeListLeavesTheUpdateWithinReach)
{
    fs::remove(server_.contentDir() + "/VersionInfo_9.9.9.txt");
    MessageBoxAnswerer answerer([](const QString&) { return true; });
    UpdateDialog dialog(kVersion, true);
    dialog.show();
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    // The only row is the notice itself, as the list would otherwise hold the three rows of the
    // published text.
    ASSERT_TRUE(waitForEvents([&] { return list->model() && list->model()->rowCount() == 1; }, 20s));
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("未能获取更新说明，不影响更新"));
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(QLatin1Char('|')).toStdString();
    // The answerer looks only every 20 ms, so a box that has just opened could be missing from its
    // texts; this check catches it.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    button(dialog, "updateConfirmButton")->click();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return readTree(root()) == installedTree(newFiles_) && !fs::exists(staging());
    }, 30s)) << answerer.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(answerer.texts, QStringList{kRestartText});
}

// A manifest this installation can't be updated with comes again the same
// on every fetch: the user is told once what helps, there is no retry, and
// the dialog closes with the box; nothing is staged or changed.
TEST_F(UpdateDialogTest, AManifestThisInstallationCannotTakeIsToldOnceWithoutARetry)
{
    const std::string manifestPath = server_.contentDir() + "/FileInfo_9.9.9.ini";
    const std::string published = readFile(manifestPath);
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    // Copies the published manifest except for the lines that begin with the given text. The
    // caller includes the comma after the path, so a file whose name merely starts the same way
    // stays in.
    const auto without = [&](const std::string& start) {
        std::string kept;
        std::istringstream lines(published);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(start, 0) != 0)
                kept += line + "\n";
        }
        return kept;
    };
    // The MD5 of the added lines only has to look like one, 32 hex digits: these manifests are
    // refused before any file is fetched and compared.
    const struct {
        const char* name;
        std::string manifest;
        std::function<void()> spoilRoot;
    } cases[] = {
        {"over a file the installation doesn't own", published + "data/user.txt," + md5 + "\n",
         [&] { writeFile(root() + "/data/user.txt", "the user's own"); }},
        {"without the main program", without("bin/64bit/QuorvelLive,"), [] {}},
        {"a path leaving the root", published + "../outside.txt," + md5 + "\n", [] {}},
        {"an installation without its list of owned files", published,
         [&] { fs::remove(root() + "/" + kOwnedList); }},
    };
    const QString refused = QStringLiteral("新版本v9.9.9无法在当前安装上更新，请下载完整安装包重新安装本程序");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(manifestPath, c.manifest);
        // Each row starts from a freshly written installation, is then spoiled, and only then
        // recorded. The final compare thus expects the row's own change to be still there.
        writeInstallation(root(), oldFiles_);
        c.spoilRoot();
        const FileTree before = readTree(root());

        MessageBoxAnswerer answerer([](const QString&) { return true; });
        UpdateDialog dialog(kVersion, true);
        dialog.show();
        button(dialog, "updateConfirmButton")->click();
        // Nobody closes the dialog here. The answerer confirms the message box, and the dialog has
        // to go away as a result.
        ASSERT_TRUE(waitForEvents([&] { return !dialog.isVisible(); }, 30s))
            << answerer.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(answerer.texts, QStringList{refused});
        EXPECT_FALSE(fs::exists(staging()));
        EXPECT_EQ(readTree(root()), before);
    }
}

// The long steps of an update (the check of a 20 MB manifest, the check of
// the staged files before the restart is offered and again before the
// installer starts) run while the dialog goes on painting: each is held at
// its start until the dialog has painted once more.
TEST_F(UpdateDialogTest, TheDialogPaintsWhileTheLongStepsRun)
{
    struct PaintCount : QObject {
        // Atomic because the GUI thread counts the paints while the thread that is held in a step
        // reads the count.
        std::atomic<int> paints{0};
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            // Returning false passes the event on; true would swallow the paint that is being
            // counted.
            return false;
        }
    };
    // A failed ASSERT leaves the test at once. The destructor still clears the hook, which refers
    // to local variables and must not be called by a later test.
    struct HookReset {
        ~HookReset() { setUpdateWorkHookForTests(nullptr); }
    } hookReset;

    // 400,000 lines of new files, and last in path order a file of the
    // user's, so the whole manifest is checked before it is refused.
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    std::string big = readFile(server_.contentDir() + "/FileInfo_9.9.9.ini");
    // A line such as "extra/folder56/file-123456.dat," with its MD5 and line feed takes 64 bytes,
    // so 400,000 of them come to about 25 million bytes, above the 20 MiB (20,971,520) asserted
    // below.
    for (int i = 0; i < 400000; ++i)
        big += "extra/folder" + std::to_string(i % 100) + "/file-" + std::to_string(i) + ".dat," + md5 + "\n";
    big += "zz-user.txt," + md5 + "\n";
    ASSERT_GE(big.size(), 20u << 20);
    // Read before the loop, because the first row overwrites the manifest on the server; the
    // second row puts this copy back.
    const std::string published = readFile(server_.contentDir() + "/FileInfo_9.9.9.ini");

    const struct {
        const char* name;
        const char* step;
        std::string manifest;
        int holds;            // how often the step runs in the update
        QString lastBox;
    } cases[] = {
        {"a 20 MB manifest", "manifest", big, 1,
         QStringLiteral("新版本v9.9.9无法在当前安装上更新，请下载完整安装包重新安装本程序")},
        {"the staged files", "staged files", published, 2, kRestartText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.writeFile("FileInfo_9.9.9.ini", c.manifest);
        // The file exists but belongs to the user, which is what gets the big manifest refused at
        // its last line. The published manifest does not name it, so the second row is not
        // affected.
        writeFile(root() + "/zz-user.txt", "the user's own");
        MessageBoxAnswerer answerer([](const QString&) { return true; });
        UpdateDialog dialog(kVersion, false);
        PaintCount count;
        dialog.installEventFilter(&count);
        dialog.show();

        // The hook raises these on the thread that runs the step, while the wait below reads them
        // on the GUI thread.
        std::atomic<int> held{0};
        std::atomic<int> paintedWhileHeld{0};
        setUpdateWorkHookForTests([&](const char* step) {
            if (std::string(step) != c.step)
                return;
            // Taken before the repaint is requested, so a paint that follows at once is still
            // counted as new.
            const int before = count.paints;
            // Widgets may only be touched on the GUI thread. The queued call runs there, and only
            // if its event loop is free, which is the very thing under test.
            QMetaObject::invokeMethod(&dialog, [&dialog] { dialog.update(); }, Qt::QueuedConnection);
            // On the GUI thread this can only time out: nothing paints.
            if (waitUntil([&] { return count.paints > before; }, 20s))
                ++paintedWhileHeld;
            // Raised last, after the paint was counted, so once held reaches the expected number
            // paintedWhileHeld is final too.
            ++held;
        });

        button(dialog, "updateConfirmButton")->click();
        // The text alone would come too early for the staged files: their restart box opens after
        // the first check, and the second runs only once that box is confirmed. Waiting for held
        // as well covers both.
        ASSERT_TRUE(waitForEvents([&] { return answerer.texts.contains(c.lastBox) && held == c.holds; }, 60s))
            << answerer.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(paintedWhileHeld, c.holds);
        // Cleared within the row, because the hook refers to the counters and the dialog that end
        // with this iteration.
        setUpdateWorkHookForTests(nullptr);
    }
}

} // namespace
