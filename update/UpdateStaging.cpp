#include "UpdateStaging.h"

#include "DownLoadThread.h"
#include "Platform.h"
#include "VersionCheck.h"
#include "alertdialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

namespace {

// The one staging download that may write the staging folder.
QPointer<DownLoadThread> stagingDownload;

const char* const kUpdateListName = "UpdateInfo.ini";

// A staging run starts from an empty folder of its own. Whatever stands at
// the staging folder's name is the program's own leftover: an earlier run's
// files, or a link or a file put there, which is removed, never followed, so
// no download and no list can land outside the data folder.
bool resetStagingFolder()
{
    const QString path = stagingFolderPath();
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) == 0) {
        const bool folder = S_ISDIR(info.st_mode);
        if (!folder)
            qDebug("the staging folder %s is not a folder (a link?): removed, whatever it leads to is left alone",
                   qUtf8Printable(path));
        if (!(folder ? QDir(path).removeRecursively() : QFile::remove(path))) {
            qDebug("cannot empty the staging folder %s", qUtf8Printable(path));
            return false;
        }
    }
    return QDir().mkpath(path) && isRealFolder(path);
}

// The list as it stands, when it is a file of the staging folder that the
// installer's reader takes whole.
bool readUpdateList(updatefiles::UpdatePlan& staged)
{
    const QString staging = stagingFolderPath();
    if (!isRealFolder(staging) || entryUnder(staging, QLatin1String(kUpdateListName)) != PathEntry::File)
        return false;
    QFile list(updateListPath());
    if (!list.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = list.readAll();
    const auto read = updatefiles::readUpdateList(std::string_view(text.constData(), size_t(text.size())));
    if (!read.ok()) {
        qDebug("%s", read.reason().c_str());
        return false;
    }
    staged = read.value();
    return true;
}

// The list is replaced whole, as every stored file: the installer finds the
// old list or the new one, never a part.
bool writeUpdateList(const updatefiles::UpdatePlan& staged)
{
    const QString path = updateListPath();
    return !path.isEmpty() && isRealFolder(stagingFolderPath())
        && writeFileBytes(path, QByteArray::fromStdString(updatefiles::updateListText(staged)), true);
}

} // namespace

QString stagingFolderPath()
{
    return QStringLiteral("%1/temp").arg(dataFolderPath());
}

QString updateListPath()
{
    char path[512];
    if (userConfigPath(path, sizeof path, "QuorvelCastrel/temp/UpdateInfo.ini") < 1)
        return QString();
    return QString::fromUtf8(path);
}

QString versionFilesUrl(const QString& version)
{
    return QStringLiteral("%1/RunDir_%2").arg(updateBaseUrl(), version);
}

DownLoadThread* startUpdateDownload(const QString& version, const QVector<QString>& updates,
                                    const QVector<QString>& deletes, const FileHashMap& manifest,
                                    QObject* receiver)
{
    // The abandoned download ends on its own thread; the new one waits for
    // it there, never the GUI thread here.
    if (stagingDownload)
        stagingDownload->requestInterruption();
    if (manifest.isEmpty() || !resetStagingFolder())
        return nullptr;

    updatefiles::UpdatePlan staged;
    for (const QString& path : deletes)
        staged.deletedFiles.push_back(path.toStdString());
    if (!writeUpdateList(staged))
        return nullptr;

    const QString base = versionFilesUrl(version);
    QVector<QString> urls;
    QMap<QString, QString> expectedMd5;
    for (const QString& path : updates) {
        const QString url = QStringLiteral("%1/%2").arg(base, path);
        urls.append(url);
        expectedMd5.insert(url, manifest.value(path));
    }
    auto* thread = new DownLoadThread(urls, true, base + QLatin1Char('/'), stagingFolderPath());
    thread->setExpectedMd5(expectedMd5);
    QObject::connect(thread, SIGNAL(finished(int, QByteArray, QString)), receiver,
                     SLOT(getDownloadFileFinished(int, QByteArray, QString)));
    QObject::connect(thread, SIGNAL(progress(int, int)), receiver, SLOT(getDownloadFileProgress(int, int)));
    stagingDownload = thread;
    thread->start(QThread::InheritPriority);
    return thread;
}

bool recordDownloadedFile(const QString& version, const QString& url)
{
    const QString relativePath = QString(url).remove(versionFilesUrl(version) + QLatin1Char('/'));
    updatefiles::UpdatePlan staged;
    if (!readUpdateList(staged))
        return false;
    staged.updatedFiles.push_back(relativePath.toStdString());
    return writeUpdateList(staged);
}

namespace {

// The paths the list's "UpdatedFiles:" part records, sorted; false when
// there is no list.
bool recordedUpdates(QVector<QString>& recorded)
{
    updatefiles::UpdatePlan staged;
    if (!readUpdateList(staged))
        return false;
    for (const std::string& path : staged.updatedFiles)
        recorded.append(QString::fromStdString(path));
    std::sort(recorded.begin(), recorded.end());
    return true;
}

} // namespace

bool verifyStagedFiles(const QVector<QString>& updates, const FileHashMap& manifest)
{
    runUpdateWorkHook("staged files");
    QVector<QString> expected = updates;
    std::sort(expected.begin(), expected.end());
    QVector<QString> recorded;
    if (!recordedUpdates(recorded) || recorded != expected) {
        qDebug("the update list doesn't record the staged files");
        return false;
    }
    const QString staging = stagingFolderPath();
    for (const QString& path : updates) {
        const QString expected = manifest.value(path);
        if (expected.isEmpty() || entryUnder(staging, path) != PathEntry::File
            || fileMd5Hex(QStringLiteral("%1/%2").arg(staging, path)) != expected)
            return false;
    }
    return true;
}

QString updateJournalPath()
{
    return QStringLiteral("%1/update-journal").arg(dataFolderPath());
}

namespace {

// An installer that can't even begin (it exits before it takes the update
// on) must not make every start of the program quit: after this many
// starts that handed the update over, the program gives up on it. The
// installer keeps the count when it rewrites the journal.
constexpr int kResumeAttempts = 3;
constexpr int kInstallerPollMs = 200;

using updatefiles::UpdateJournal;

// The journal left beside the staging folder: none when there is no file;
// one that can't be read whole is logged and taken for none.
std::optional<UpdateJournal> readJournal()
{
    QByteArray text;
    if (readFileAll(updateJournalPath(), text) != 0)
        return std::nullopt;
    const auto read = updatefiles::readJournal(std::string_view(text.constData(), size_t(text.size())));
    if (!read.ok()) {
        qDebug("%s", read.reason().c_str());
        return std::nullopt;
    }
    return read.value();
}

bool writeJournal(const UpdateJournal& journal)
{
    return writeFileBytes(updateJournalPath(), QByteArray::fromStdString(updatefiles::journalText(journal)), true);
}

// Whether an installer is at work. Every installer holds a lock on
// update.lock for as long as it runs, and the kernel drops the lock when
// the installer ends, however it ends; asking doesn't take it.
bool installerRunning()
{
    const QByteArray path = QFile::encodeName(dataFolderPath() + QStringLiteral("/update.lock"));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// The host started the program while an installer applies an update: the
// program says so and waits, and since the installer starts the program
// again when it ends, this one then quits (true). False when the installer
// ended without finishing its work (it was killed): the journal it left
// decides what happens next.
bool waitForInstaller()
{
    qDebug("an update is being installed: the program waits for the installer");
    alertdialog box;
    QTimer poll(&box);
    QObject::connect(&poll, &QTimer::timeout, &box, [&box] {
        if (!installerRunning())
            box.reject();
    });
    poll.start(kInstallerPollMs);
    box.showMessage(QStringLiteral("正在安装更新，安装完成后程序会自动启动"), nullptr, false);
    if (installerRunning())
        return true;
    const std::optional<UpdateJournal> journal = readJournal();
    const std::string state = journal ? journal->state : std::string();
    return state != updatefiles::kJournalApplying && state != updatefiles::kJournalHandedOver;
}

} // namespace

bool launchUpdater(const QVector<QString>& updates, const FileHashMap& manifest)
{
    return launchUpdater(programFolderPath(), updateRootPath(), updates, manifest);
}

bool launchUpdater(const QString& programFolder, const QString& root, const QVector<QString>& updates,
                   const FileHashMap& manifest)
{
    if (root.isEmpty())
        return false;
    const QString program = QStringLiteral("%1/Updater").arg(root);
    qDebug("update exe path = %s", qUtf8Printable(program));
    qDebug("applicationDir path = %s", qUtf8Printable(programFolder));
    qDebug("dir path = %s", qUtf8Printable(root));
    if (!verifyStagedFiles(updates, manifest)) {
        qDebug("staged files don't match the manifest");
        return false;
    }
    if (!QFileInfo(program).isExecutable())
        return false;
    // Should the installer die before it takes the update on, the next
    // start finds this and tells the host. Without it that start could
    // tell nothing, so no journal means no hand-over.
    UpdateJournal journal;
    journal.state = updatefiles::kJournalHandedOver;
    journal.programFolder = programFolder.toStdString();
    journal.root = root.toStdString();
    if (!writeJournal(journal)) {
        qDebug("cannot write %s: the installer is not started", qUtf8Printable(updateJournalPath()));
        return false;
    }
    if (QProcess::startDetached(program, {programFolder, root}))
        return true;
    QFile::remove(updateJournalPath());
    return false;
}

bool finishInterruptedUpdate()
{
    const QString root = updateRootPath();
    if (root.isEmpty())
        return false;
    std::optional<UpdateJournal> journal = readJournal();
    // Another installation's update: its own program finishes it.
    if (journal && QDir(QString::fromStdString(journal->root)).canonicalPath() != QDir(root).canonicalPath())
        return false;
    if (installerRunning()) {
        if (waitForInstaller())
            return true;
        journal = readJournal();
    }
    if (!journal)
        return false;

    const std::string state = journal->state;
    const int attempts = journal->resumed;
    // The installer goes on from the journal it finds; it starts the
    // program again when it is done.
    const auto handOver = [&](const char* newState) {
        journal->state = newState;
        journal->resumed = attempts + 1;
        const QString installer = QStringLiteral("%1/Updater").arg(root);
        return writeJournal(*journal) && QFileInfo(installer).isExecutable()
            && QProcess::startDetached(installer, {programFolderPath(), root});
    };
    if (state == updatefiles::kJournalApplying && attempts < kResumeAttempts) {
        qDebug("the last update was cut short: the installer finishes it");
        if (handOver(updatefiles::kJournalApplying))
            return true;
        qDebug("cannot start the installer to finish the update");
    } else if (state == updatefiles::kJournalApplying) {
        // The last try ended cut short as well: the installer puts the old
        // version back, removes what the update left, and starts the
        // program, which then says so. It gets one try at that.
        qDebug("the last update could not be finished in %d tries: the installer puts the old version back", attempts);
        if (handOver(updatefiles::kJournalRollingBack))
            return true;
        qDebug("cannot start the installer to put the old version back");
    }
    qDebug("the last update did not complete (%s, %d tries to finish it)", state.c_str(), attempts);
    QFile::remove(updateJournalPath());
    alertdialog box;
    box.showMessage(QStringLiteral("上次更新未能完成，请重新更新"), nullptr, false);
    return false;
}
