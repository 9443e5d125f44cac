// Staging an update from a real local update server into the staging folder
// and handing it over to the real update installer.

#include "DownLoadThread.h"
#include "FileManifest.h"
#include "FileTree.h"
#include "StandIn.h"
#include "TestSupport.h"
#include "Tmpfs.h"
#include "UpdateFixture.h"
#include "UpdateReceiver.h"
#include "UpdateServer.h"
#include "UpdateStaging.h"
#include "VersionCheck.h"


#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <filesystem>

namespace fs = std::filesystem;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

using Staging = InstalledVersion;

TEST_F(Staging, StagesTheChangedFilesAndTheInstallerAppliesThem)
{
    UpdateReceiver dialog;
    stageUpdate(dialog);

    const QVector<QString> updates{"bin/64bit/libcastrel.so", "doc/readme.txt", "plugins/fx/data/effect.dat"};
    EXPECT_EQ(dialog.updates, updates);
    EXPECT_EQ(dialog.deletes, QVector<QString>{"bin/64bit/libold.so"});
    EXPECT_EQ(dialog.progress.back(), qMakePair(3, 3));
    // The exact bytes count: headings and updated files end in CR LF, the deleted file in a bare
    // LF. An updated file is listed once it has been saved, so the list is complete only after all
    // three.
    EXPECT_EQ(readFile(staging() + "/UpdateInfo.ini"),
              "DeletedFiles:\r\nbin/64bit/libold.so\nUpdatedFiles:\r\n"
              "bin/64bit/libcastrel.so\r\ndoc/readme.txt\r\nplugins/fx/data/effect.dat\r\n");
    EXPECT_EQ(readFile(staging() + "/plugins/fx/data/effect.dat"), newFiles_.at("plugins/fx/data/effect.dat"));
    EXPECT_TRUE(verifyStagedFiles(dialog.updates, dialog.manifest));

    // A true result only says that the installer was started; it works as a process of its own, so
    // its outcome is polled for below.
    ASSERT_TRUE(launchUpdater(dialog.updates, dialog.manifest));

    EXPECT_TRUE(waitUntil([&] { return readTree(root()) == installedTree(newFiles_) && !fs::exists(staging()); },
                          30s));
    EXPECT_EQ(readTree(root()), installedTree(newFiles_));
    EXPECT_EQ(fileMode(root() + "/bin/64bit/libcastrel.so"), 0755u);
    EXPECT_TRUE(waitUntil([&] { return !readStandInLog(standInLog()).empty(); }, 10s))
        << "the program was not started again";
}

TEST_F(Staging, AFileThatDoesNotMatchTheManifestStopsTheUpdate)
{
    // The manifest keeps the hash of the original file, so this one arrives complete from the
    // server and still fails, on its checksum.
    server_.writeFile("RunDir_9.9.9/doc/readme.txt", "tampered on the way");
    UpdateReceiver dialog;
    stageUpdate(dialog);

    // One reply for the library, one for the readme, none for effect.dat: the batch ends at the
    // failure, with 1 of 3 files done.
    ASSERT_EQ(dialog.replies.size(), 2);
    EXPECT_EQ(dialog.replies[0].code, 200);
    EXPECT_EQ(dialog.replies[1].code, DownLoadThread::kChecksumMismatch);
    EXPECT_EQ(dialog.replies[1].url, updateBaseUrl() + "/RunDir_9.9.9/doc/readme.txt");
    EXPECT_EQ(dialog.progress.back(), qMakePair(1, 3));
    // The refused file is neither saved nor recorded, so the staging stays incomplete and the
    // hand-over below has to be refused.
    EXPECT_EQ(readFile(staging() + "/UpdateInfo.ini"),
              "DeletedFiles:\r\nbin/64bit/libold.so\nUpdatedFiles:\r\nbin/64bit/libcastrel.so\r\n");
    EXPECT_FALSE(fs::exists(staging() + "/doc/readme.txt"));
    EXPECT_FALSE(verifyStagedFiles(dialog.updates, dialog.manifest));

    EXPECT_FALSE(launchUpdater(dialog.updates, dialog.manifest));
    EXPECT_EQ(readTree(root()), installedTree(oldFiles_));
    EXPECT_TRUE(fs::is_empty(temp_.path())) << "the installer was started";
}

// A complete staging that changed, or an installation without installer:
// the installer is not started and the installation stays as it was.
struct RefusedHandOver {
    // Becomes part of the test's name through the name generator, where GoogleTest takes only
    // letters, digits and underscores.
    const char* name;
    std::function<void(const std::string& staging, const std::string& root)> spoil;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the type; without it a parameter is printed as raw bytes.
void PrintTo(const RefusedHandOver& row, std::ostream* out)
{
    *out << row.name;
}

// The fixture is a test class already, so only the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class HandOver : public Staging, public ::testing::WithParamInterface<RefusedHandOver> {};

TEST_P(HandOver, IsRefused)
{
    UpdateReceiver dialog;
    stageUpdate(dialog);
    // Shows the staging to be complete before it is spoiled, so that a refusal can only come from
    // what spoil does.
    ASSERT_TRUE(verifyStagedFiles(dialog.updates, dialog.manifest));
    GetParam().spoil(staging(), root());
    // Taken after spoil, because removing the installer changes the installation itself.
    const FileTree before = readTree(root());

    EXPECT_FALSE(launchUpdater(dialog.updates, dialog.manifest));

    EXPECT_EQ(readTree(root()), before);
    EXPECT_TRUE(fs::is_empty(temp_.path())) << "the installer was started";
}

INSTANTIATE_TEST_SUITE_P(
    Staging, HandOver,
    ::testing::Values(RefusedHandOver{"StagedFileAltered",
                                      [](const std::string& staging, const std::string&) {
                                          writeFile(staging + "/doc/readme.txt", "altered after download");
                                      }},
                      RefusedHandOver{"StagedFileMissing",
                                      [](const std::string& staging, const std::string&) {
                                          fs::remove(staging + "/plugins/fx/data/effect.dat");
                                      }},
                      // A file whose line could not be added to the list.
                      RefusedHandOver{"ListMissesAStagedFile",
                                      [](const std::string& staging, const std::string&) {
                                          std::string list = readFile(staging + "/UpdateInfo.ini");
                                          // The file is the last entry, so cutting the list at its
                                          // line drops that entry alone; the staged file stays and
                                          // still matches its hash.
                                          list.resize(list.rfind("plugins/fx/data/effect.dat\r\n"));
                                          writeFile(staging + "/UpdateInfo.ini", list);
                                      }},
                      // Identical copies outside the staging folder, reached through links.
                      RefusedHandOver{"ListIsALink",
                                      [](const std::string& staging, const std::string&) {
                                          // The copy has the same bytes, so comparing contents
                                          // can't tell the difference: the link itself has to be
                                          // the reason for the refusal.
                                          fs::copy_file(staging + "/UpdateInfo.ini", staging + "/../list-copy");
                                          fs::remove(staging + "/UpdateInfo.ini");
                                          fs::create_symlink(staging + "/../list-copy", staging + "/UpdateInfo.ini");
                                      }},
                      RefusedHandOver{"StagedFolderIsALink",
                                      [](const std::string& staging, const std::string&) {
                                          // The readme keeps its content and can still be read
                                          // under its old path; only the link in the middle of
                                          // that path gives it away.
                                          fs::rename(staging + "/doc", staging + "/../doc-copy");
                                          fs::create_directory_symlink(staging + "/../doc-copy", staging + "/doc");
                                      }},
                      RefusedHandOver{"NoInstaller",
                                      [](const std::string&, const std::string& root) {
                                          fs::remove(root + "/Updater");
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// Links and files where the staging folder or its files belong, left there
// before an update: the update stages into a folder of its own and writes
// nothing where the links lead.
TEST_F(Staging, WritesNothingThroughLinksWhereItsFilesBelong)
{
    TempDir outside("staging-outside");
    // These are names the staging uses itself, so a write through one of the links would change a
    // content here.
    const FileTree outsideFiles{{"UpdateInfo.ini", "someone else's file"}, {"doc/readme.txt", "someone else's readme"}};
    const struct {
        const char* name;
        std::function<void()> place;
    } cases[] = {
        {"the staging folder a link", [&] { fs::create_directory_symlink(outside.path(), staging()); }},
        {"the list a link",
         [&] {
             fs::create_directories(staging());
             fs::create_symlink(outside.path() + "/UpdateInfo.ini", staging() + "/UpdateInfo.ini");
         }},
        {"a folder of the staged files a link",
         [&] {
             fs::create_directories(staging());
             fs::create_directory_symlink(outside.path() + "/doc", staging() + "/doc");
         }},
        {"a file in the staging folder's place", [&] { writeFile(staging(), "a file"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the old version, as the case before this one ended with the update
        // applied.
        fs::remove_all(root());
        writeInstallation(root(), oldFiles_);
        writeTree(outside.path(), outsideFiles);
        c.place();

        UpdateReceiver dialog;
        stageUpdate(dialog);
        EXPECT_EQ(readTree(outside.path()), outsideFiles);
        // symlink_status() doesn't follow links, so a link to a folder left in this place would
        // show as a link, not as a directory.
        EXPECT_EQ(fs::symlink_status(staging()).type(), fs::file_type::directory);
        EXPECT_EQ(readFile(staging() + "/doc/readme.txt"), newFiles_.at("doc/readme.txt"));
        ASSERT_TRUE(launchUpdater(dialog.updates, dialog.manifest));
        EXPECT_TRUE(waitUntil([&] { return readTree(root()) == installedTree(newFiles_) && !fs::exists(staging()); },
                              30s));
        EXPECT_EQ(readTree(outside.path()), outsideFiles);
        killStandIns(standInLog());
    }
}

// Without its journal the next start couldn't tell an installer that never
// began from one at work: a data folder too full for the journal keeps the
// update from being handed over at all, and the caller says so.
TEST_F(Staging, ADataFolderTooFullForTheJournalHandsNothingOver)
{
    // A small file system of its own (16 << 20 = 16777216 bytes) can be filled up without touching
    // the real disk. Where it can't be mounted, the test is skipped, not failed.
    Tmpfs disk(home_.dataFolder(), Tmpfs::Options{16ull << 20});
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason();
    UpdateReceiver dialog;
    stageUpdate(dialog);
    // Filled only after the staging, so that it is the journal that lacks space, not the download.
    ASSERT_TRUE(disk.fill());

    EXPECT_FALSE(launchUpdater(dialog.updates, dialog.manifest));
    EXPECT_FALSE(fs::exists(home_.dataFolder() + "/update-journal"));
    EXPECT_EQ(readTree(root()), installedTree(oldFiles_)) << "the installer was started";
}

// The list is replaced whole when a file is recorded, never written where
// it stands: whoever holds the old file still reads the old content.
TEST_F(Staging, TheListIsReplacedWholeWhenAFileIsRecorded)
{
    UpdateReceiver dialog;
    stageUpdate(dialog);
    const std::string list = staging() + "/UpdateInfo.ini";
    const std::string before = readFile(list);
    // A second name for the same file on disk. Writing into the list would show under both names;
    // putting a new file in its place leaves this name with the old content.
    fs::create_hard_link(list, home_.path() + "/list-before");

    // The recorded path is what follows the version's files URL, so this adds the line
    // "doc/extra.txt", ended by CR LF, after the existing ones.
    ASSERT_TRUE(recordDownloadedFile(kVersion, versionFilesUrl(kVersion) + "/doc/extra.txt"));
    EXPECT_EQ(readFile(list), before + "doc/extra.txt\r\n");
    EXPECT_EQ(readFile(home_.path() + "/list-before"), before);
}

// At start-up, the journal an installer left: an unfinished update of this
// installation is handed to the installer again, which completes it.
struct LeftJournal {
    const char* name;
    // A function, because the journal holds absolute paths below the root, which are known only
    // once the fixture has made its folders.
    std::function<std::string(const std::string& root)> journal;
    bool handedOver;
};

void PrintTo(const LeftJournal& row, std::ostream* out)
{
    *out << row.name;
}

class InterruptedAtStart : public Staging, public ::testing::WithParamInterface<LeftJournal> {};

TEST_P(InterruptedAtStart, IsFinishedOnlyWhenItIsThisInstallations)
{
    UpdateReceiver dialog;
    stageUpdate(dialog);
    const std::string journal = home_.dataFolder() + "/update-journal";
    // Written straight after the staging, without launchUpdater(): the state an installer leaves
    // when it is stopped before it replaced a file.
    writeFile(journal, GetParam().journal(root()));

    EXPECT_EQ(finishInterruptedUpdate(), GetParam().handedOver);

    if (GetParam().handedOver) {
        EXPECT_TRUE(waitUntil([&] { return readTree(root()) == installedTree(newFiles_) && !fs::exists(staging()); },
                              30s));
        EXPECT_TRUE(waitUntil([&] { return !readStandInLog(standInLog()).empty(); }, 10s))
            << "the program was not started again";
        // A finished update has to remove its journal, or a later start would find it and take the
        // update for unfinished.
        EXPECT_FALSE(fs::exists(journal));
    } else {
        EXPECT_EQ(readTree(root()), installedTree(oldFiles_));
        EXPECT_TRUE(fs::is_empty(temp_.path())) << "the installer was started";
        // A journal that isn't taken up stays where it is, since it may belong to another
        // installation whose update is still open.
        EXPECT_TRUE(fs::exists(journal));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Staging, InterruptedAtStart,
    ::testing::Values(
        LeftJournal{"Applying",
                    [](const std::string& root) {
                        return "state=applying\nprogram=" + root + "/bin/64bit\nroot=" + root + "\n";
                    },
                    true},
        LeftJournal{"AnotherInstallations",
                    [](const std::string& root) {
                        // Both paths lead to a folder beside the root, so although the state is
                        // "applying" the journal is not for this installation.
                        return "state=applying\nprogram=" + root + "/../other/bin/64bit\nroot=" + root + "/../other\n";
                    },
                    false},
        LeftJournal{"EmptyJournal", [](const std::string&) { return std::string(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Staging, ADownloadBatchStopsAtTheFirstFailure)
{
    const QString base = updateBaseUrl() + "/RunDir_9.9.9/";
    const QString folder = QString::fromStdString(home_.path() + "/saved");
    UpdateReceiver receiver;
    // The missing file stands in the middle, so that the batch has something done before the
    // failure and something left to skip after it.
    auto* thread = new DownLoadThread(QVector<QString>{base + "doc/readme.txt", base + "doc/missing.txt",
                                                       base + "data/keep.txt"},
                                      true, base, folder);
    QObject::connect(thread, SIGNAL(finished(int, QByteArray, QString)), &receiver,
                     SLOT(checkUpdateFinished(int, QByteArray, QString)));
    QObject::connect(thread, SIGNAL(progress(int, int)), &receiver, SLOT(getDownloadFileProgress(int, int)));
    thread->start();
    // Replies and progress come as separate signals, so the wait covers both; two of each are due,
    // for the saved file and the failed one.
    ASSERT_TRUE(waitForEvents([&] { return receiver.replies.size() == 2 && receiver.progress.size() == 2; }, 20s));

    EXPECT_EQ(receiver.replies[0].code, 200);
    EXPECT_EQ(receiver.replies[0].body, QByteArray("new readme"));
    EXPECT_EQ(receiver.replies[1].code, 404);
    // Progress is reported for the failed file too, but the count stays: 1 of 3 after the readme,
    // and again 1 of 3 after the 404.
    EXPECT_EQ(receiver.progress, (QVector<QPair<int, int>>{{1, 3}, {1, 3}}));
    // The whole tree is compared, so neither an error page nor an empty file may be left behind
    // for the missing one.
    EXPECT_EQ(readTree(folder.toStdString()), (FileTree{{"doc/readme.txt", "new readme"}}));
    // Nothing more arrives: the third file is never requested.
    EXPECT_FALSE(waitForEvents([&] { return receiver.replies.size() > 2; }, 500ms));
}

} // namespace
