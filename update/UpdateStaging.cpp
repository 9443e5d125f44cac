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

// The list as it stands, when it is a file of the staging folder.
bool readUpdateList(QByteArray& text)
{
    const QString staging = stagingFolderPath();
    if (!isRealFolder(staging) || entryUnder(staging, QLatin1String(kUpdateListName)) != PathEntry::File)
        return false;
    QFile list(updateListPath());
    if (!list.open(QIODevice::ReadOnly))
        return false;
    text = list.readAll();
    return true;
}

// The list is replaced whole, as every stored file: the installer finds the
// old list or the new one, never a part.
bool writeUpdateList(const QByteArray& text)
{
    const QString path = updateListPath();
    return !path.isEmpty() && isRealFolder(stagingFolderPath()) && writeFileBytes(path, text, true);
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

    QByteArray header = "DeletedFiles:\r\n";
    for (const QString& path : deletes)
        header += path.toUtf8() + '\n';
    header += "UpdatedFiles:\r\n";
    if (!writeUpdateList(header))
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
    QByteArray list;
    return readUpdateList(list) && writeUpdateList(list + relativePath.toUtf8() + "\r\n");
}

namespace {

// The paths the list's "UpdatedFiles:" part records, sorted; false when
// there is no list.
bool recordedUpdates(QVector<QString>& recorded)
{
    QByteArray list;
    if (!readUpdateList(list))
        return false;
    bool updated = false;
    for (QByteArray line : list.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line == "UpdatedFiles:" || line == "DeletedFiles:")
            updated = line == "UpdatedFiles:";
        else if (updated && !line.isEmpty())
            recorded.append(QString::fromUtf8(line));
    }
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

// The journal's states: the program started the installer; the installer
// is applying the update; it could not.
const QString kHandedOver = QStringLiteral("handed-over");
const QString kApplying = QStringLiteral("applying");
const QString kFailed = QStringLiteral("failed");

QMap<QString, QString> readJournal()
{
    QMap<QString, QString> fields;
    QByteArray text;
    if (readFileAll(updateJournalPath(), text) != 0)
        return fields;
    for (const QByteArray& line : text.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            fields.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return fields;
}

bool writeJournal(const QMap<QString, QString>& fields)
{
    QByteArray text;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        text += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    return writeFileBytes(updateJournalPath(), text, true);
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
    const QString state = readJournal().value(QStringLiteral("state"));
    return state != kApplying && state != kHandedOver;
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
    // start finds this and tells the host.
    if (!writeJournal({{QStringLiteral("state"), kHandedOver},
                       {QStringLiteral("program"), programFolder},
                       {QStringLiteral("root"), root}}))
        qDebug("cannot write %s", qUtf8Printable(updateJournalPath()));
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
    QMap<QString, QString> journal = readJournal();
    // Another installation's update: its own program finishes it.
    if (!journal.isEmpty()
        && QDir(journal.value(QStringLiteral("root"))).canonicalPath() != QDir(root).canonicalPath())
        return false;
    if (installerRunning()) {
        if (waitForInstaller())
            return true;
        journal = readJournal();
    }
    if (journal.isEmpty())
        return false;

    const QString state = journal.value(QStringLiteral("state"));
    const int attempts = journal.value(QStringLiteral("resumed")).toInt();
    if (state == kApplying && attempts < kResumeAttempts) {
        qDebug("the last update was cut short: the installer finishes it");
        journal.insert(QStringLiteral("resumed"), QString::number(attempts + 1));
        const QString installer = QStringLiteral("%1/Updater").arg(root);
        if (writeJournal(journal) && QFileInfo(installer).isExecutable()
            && QProcess::startDetached(installer, {programFolderPath(), root}))
            return true;
        qDebug("cannot start the installer to finish the update");
    } else if (state != kFailed && state != kApplying && state != kHandedOver) {
        return false;
    }
    qDebug("the last update did not complete (%s, %d tries to finish it)", qUtf8Printable(state), attempts);
    QFile::remove(updateJournalPath());
    alertdialog box;
    box.showMessage(QStringLiteral("上次更新未能完成，请重新更新"), nullptr, false);
    return false;
}
