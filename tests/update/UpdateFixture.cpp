/*
 * Builds a throwaway installation, publishes its successor on a local server and points the
 * environment at both before each test, then undoes this afterwards. The environment is
 * process-wide state, so old values are kept and put back, with a settings reload after each round
 * of changes. stageUpdate() drives the client against this setup in three waits: manifest fetch,
 * proofreading, download. Each wait supplies what the next step takes as input.
 */
#include "UpdateFixture.h"

#include "DownLoadThread.h"
#include "FileManifest.h"
#include "StandIn.h"
#include "UpdateReceiver.h"
#include "UpdateStaging.h"
#include "VersionCheck.h"

#include <QuorvelSettings.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quorvel::test;
using namespace std::chrono_literals;

const QString InstalledVersion::kVersion = QStringLiteral("9.9.9");

// Keeps the pointer, not a copy, so the name must outlive the object; a string literal does.
ScopedSetting::ScopedSetting(const char* name, const std::string& value)
    : name_(name)
{
    // Read before set() overwrites it. An unset variable leaves old_ empty, which the destructor
    // tells apart from one set to an empty string.
    if (const char* old = std::getenv(name))
        old_ = old;
    set(value);
}

ScopedSetting::~ScopedSetting()
{
    if (old_)
        ::setenv(name_, old_->c_str(), 1);
    else
        ::unsetenv(name_);
    quorvel::settings::reload();
}

void ScopedSetting::set(const std::string& value)
{
    ::setenv(name_, value.c_str(), 1);
    quorvel::settings::reload();
}

void InstalledVersion::SetUp()
{
    setEnv("TMPDIR", temp_.path());
    setEnv("QUORVEL_STANDIN_LOG", standInLog());
    setEnv("QUORVEL_UPDATE_BASE_URL", server_.baseUrl());
    quorvel::settings::reload();
    fs::create_directories(home_.dataFolder() + "/logs");
    setUpdateRootForTests(qRoot());

    writeInstallation(root(), oldFiles_);
    ::chmod((root() + "/bin/64bit/libcastrel.so").c_str(), 0755);

    TempDir next("update-next");
    writeInstallation(next.path(), newFiles_);
    writeFile(home_.path() + "/changes.txt", changeList_);
    server_.publish(next.path(), kVersion.toStdString(), false, home_.path() + "/changes.txt");
}

void InstalledVersion::TearDown()
{
    // Runs while the log path is still the test's own.
    killStandIns(standInLog());
    setUpdateRootForTests(QString());
    for (const auto& [name, value] : savedEnv_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    quorvel::settings::reload();
}

void InstalledVersion::setEnv(const std::string& name, const std::string& value)
{
    // Only the first call for a name saves its value; a second would otherwise record the test's
    // own setting as the one to restore.
    if (!savedEnv_.count(name)) {
        const char* old = std::getenv(name.c_str());
        savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string InstalledVersion::root() const
{
    // Resolves symbolic links in the temporary path, so comparisons with resolved paths hold. The
    // last part is appended afterwards and need not exist yet.
    return fs::weakly_canonical(install_.path()).string() + "/root";
}

void InstalledVersion::writeInstallation(const std::string& folder, const FileTree& files) const
{
    writeTree(folder, installedTree(files));
    ::chmod((folder + "/Updater").c_str(), 0755);
    ::chmod((folder + "/bin/64bit/QuorvelLive").c_str(), 0755);
}

FileTree InstalledVersion::installedTree(const FileTree& files) const
{
    FileTree tree = files;
    tree["Updater"] = readFile(UPDATER_PATH);
    tree["bin/64bit/QuorvelLive"] = readFile(STANDIN_PATH);
    std::string owned;
    for (const auto& [path, content] : tree)
        owned += path + "\n";
    // Added after the loop, so the list doesn't name itself.
    tree[kOwnedList] = owned;
    return tree;
}

// A failed ASSERT returns from this function only; the calling test runs on unless it checks for
// fatal failures.
void InstalledVersion::stageUpdate(UpdateReceiver& dialog)
{
    auto* manifest = new DownLoadThread(QStringLiteral("%1/FileInfo_%2.ini").arg(updateBaseUrl(), kVersion), false,
                                        QString(), QString());
    QObject::connect(manifest, SIGNAL(finished(int, QByteArray, QString)), &dialog,
                     SLOT(getFileInfoFinished(int, QByteArray, QString)));
    manifest->start();
    ASSERT_TRUE(waitForEvents([&] { return !dialog.replies.isEmpty(); }, 20s));
    ASSERT_EQ(dialog.replies.front().code, 200);
    // Copied out before clear() destroys the reply it came from. Clearing leaves only download
    // replies for the last wait to look at.
    const QByteArray body = dialog.replies.front().body;
    dialog.replies.clear();

    // Queued signals carry their arguments as registered meta-types.
    qRegisterMetaType<QVector<QString>>();
    qRegisterMetaType<FileHashMap>("FileHashMap");
    auto* proofread = ProofreadThread::checkingManifest(body);
    QObject::connect(proofread, &ProofreadThread::manifestAccepted, &dialog, &UpdateReceiver::manifestAccepted);
    QObject::connect(proofread, SIGNAL(threadFinished(QVector<QString>, QVector<QString>)), &dialog,
                     SLOT(proofreadFinished(QVector<QString>, QVector<QString>)));
    proofread->start();
    ASSERT_TRUE(waitForEvents([&] { return dialog.proofread; }, 20s));

    // Set before the download starts, because the receiver records each arrived file under this
    // version.
    dialog.stagingVersion = kVersion;
    ASSERT_NE(startUpdateDownload(kVersion, dialog.updates, dialog.deletes, dialog.manifest, &dialog), nullptr);
    ASSERT_TRUE(waitForEvents(
        [&] {
            // Ends on completion, such as progress (3, 3), or as soon as the latest reply isn't
            // 200, so a failed download doesn't use up the time limit.
            return !dialog.progress.isEmpty()
                && (dialog.progress.back().first == dialog.progress.back().second
                    || dialog.replies.back().code != 200);
        },
        20s));
}
