#include "FileManifest.h"

#include "Platform.h"
#include "VersionCheck.h"

#include <util/config-file.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSaveFile>

#include <cerrno>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// The manifest of the update under way; written on the GUI thread, copied by
// whoever reads it.
QMutex remoteFileMapMutex;
FileHashMap remoteFileMap;

// Hashing is bound by the disk or by one core per file; several files at
// once use the cores an installation check would otherwise leave idle.
void hashFiles(const QVector<QString>& paths, QVector<QString>& hashes)
{
    hashes.resize(paths.size());
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int i = next++; i < paths.size(); i = next++)
            hashes[i] = fileMd5Hex(paths[i]);
    };
    const int threads = std::clamp(QThread::idealThreadCount(), 1, std::max(1, int(paths.size())));
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool)
        thread.join();
}

} // namespace

namespace {
QString testUpdateRoot;
}

QString updateRootPath()
{
    if (!testUpdateRoot.isEmpty())
        return testUpdateRoot;
    QDir folder(QCoreApplication::applicationDirPath());
    if (!folder.cdUp() || !folder.cdUp())
        return QString();
    return folder.absolutePath();
}

QString programFolderPath()
{
    if (!testUpdateRoot.isEmpty())
        return testUpdateRoot + QStringLiteral("/bin/64bit");
    return QCoreApplication::applicationDirPath();
}

void setUpdateRootForTests(const QString& root)
{
    testUpdateRoot = root;
}

bool isPathInsideRoot(const QString& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/'))
        || relativePath.startsWith(QLatin1Char('\\')) || relativePath.contains(QLatin1Char(':')))
        return false;
    const QVector<QStringRef> parts = relativePath.splitRef(QRegularExpression(QStringLiteral("[/\\\\]")));
    return std::none_of(parts.begin(), parts.end(), [](const QStringRef& part) { return part == QLatin1String(".."); });
}

QString fileMd5Hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            return QString();
        if (got == 0)
            break;
        hash.addData(buffer.constData(), static_cast<int>(got));
    }
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

FileHashMap hashedFiles(const QString& root, const QVector<QString>& relativePaths)
{
    QVector<QString> paths;
    for (const QString& path : relativePaths)
        paths.append(root + QLatin1Char('/') + path);
    QVector<QString> hashes;
    hashFiles(paths, hashes);
    FileHashMap files;
    for (int i = 0; i < paths.size(); ++i)
        files.insert(relativePaths[i], hashes[i]);
    return files;
}

enum class Entry { Missing, File, Other };

// What a relative path names under root, looked at one component at a
// time: a link anywhere on the way, or a file where a folder should be, is
// Other, since writing there would leave the root.
Entry entryUnder(const QString& root, const QString& relativePath)
{
    QByteArray path = QFile::encodeName(root);
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        path += '/' + QFile::encodeName(parts[i]);
        struct stat info {};
        if (lstat(path.constData(), &info) != 0)
            return errno == ENOENT ? Entry::Missing : Entry::Other;
        const bool last = i == parts.size() - 1;
        if (last)
            return S_ISREG(info.st_mode) ? Entry::File : Entry::Other;
        if (!S_ISDIR(info.st_mode))
            return Entry::Other;
    }
    return Entry::Other;
}

bool isMd5Hex(const QString& text)
{
    static const QRegularExpression md5(QStringLiteral("^[0-9a-f]{32}$"));
    return md5.match(text).hasMatch();
}

} // namespace

const char* const kInstalledFilesPath = "share/quorvel-live/installed-files.txt";

FileHashMap listFilesRecursively(const QString& root)
{
    const QDir rootDir(root);
    QVector<QString> paths;
    QDirIterator entries(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext())
        paths.append(rootDir.relativeFilePath(entries.next()));
    return hashedFiles(root, paths);
}

QStringList readInstalledFiles(const QString& root)
{
    QStringList files;
    if (entryUnder(root, QLatin1String(kInstalledFilesPath)) != Entry::File)
        return files;
    QFile list(root + QLatin1Char('/') + QLatin1String(kInstalledFilesPath));
    if (!list.open(QIODevice::ReadOnly))
        return files;
    for (QByteArray line : list.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QString path = QString::fromUtf8(line);
        if (isPathInsideRoot(path))
            files.append(path);
    }
    return files;
}

FileHashMap scanInstalledFiles(const QString& root)
{
    QVector<QString> present;
    for (const QString& path : readInstalledFiles(root)) {
        if (entryUnder(root, path) == Entry::File)
            present.append(path);
    }
    return hashedFiles(root, present);
}

QString manifestProblem(const QByteArray& body, const QString& root)
{
    if (body.isEmpty())
        return QStringLiteral("the manifest is empty");
    if (!body.endsWith('\n'))
        return QStringLiteral("the manifest is cut short: its last line has no line end");
    const FileHashMap entries = parseManifest(body);
    if (entries.isEmpty())
        return QStringLiteral("the manifest has no line of a path and an MD5");
    for (const char* required : {"bin/64bit/QuorvelLive", "Updater"}) {
        if (!entries.contains(QLatin1String(required)))
            return QStringLiteral("the manifest doesn't list %1").arg(QLatin1String(required));
    }
    // parseManifest leaves out the lines that would leave the root: here
    // they refuse the whole manifest.
    for (QByteArray line : body.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() == 2 && !isPathInsideRoot(QString::fromUtf8(fields[0])))
            return QStringLiteral("the manifest names a path outside the root: %1").arg(QString::fromUtf8(fields[0]));
    }
    const QStringList ownedList = readInstalledFiles(root);
    const QSet<QString> owned(ownedList.begin(), ownedList.end());
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (!isMd5Hex(it.value()))
            return QStringLiteral("the manifest gives %1 no MD5").arg(it.key());
        if (it.key() == QLatin1String(kInstalledFilesPath))
            return QStringLiteral("the manifest names the installation's own file list");
        switch (entryUnder(root, it.key())) {
        case Entry::Other:
            return QStringLiteral("%1 is not a file inside the root or leads through a link").arg(it.key());
        case Entry::File:
            if (!owned.contains(it.key()))
                return QStringLiteral("%1 is not a file of this installation").arg(it.key());
            break;
        case Entry::Missing:
            break;
        }
    }
    return QString();
}

FileHashMap parseManifest(const QByteArray& body)
{
    FileHashMap files;
    for (QByteArray line : body.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() != 2)
            continue;
        const QString path = QString::fromUtf8(fields[0]);
        if (!isPathInsideRoot(path))
            continue;
        files.insert(path, QString::fromUtf8(fields[1]));
    }
    return files;
}

QByteArray manifestText(const FileHashMap& files)
{
    QByteArray text;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        text += it.key().toUtf8() + ',' + it.value().toUtf8() + '\n';
    return text;
}

void collectUpdatedFiles(const FileHashMap& local, const FileHashMap& remote, QVector<QString>& updates)
{
    for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
        const auto theirs = remote.constFind(it.key());
        if (theirs != remote.constEnd() && theirs.value() != it.value())
            updates.append(it.key());
    }
    for (auto it = remote.constBegin(); it != remote.constEnd(); ++it) {
        if (!local.contains(it.key()))
            updates.append(it.key());
    }
}

void collectDeletedFiles(const FileHashMap& local, const FileHashMap& remote, QVector<QString>& deletes)
{
    for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
        if (!remote.contains(it.key()))
            deletes.append(it.key());
    }
}

void parseRemoteFileInfo(const QByteArray& body)
{
    FileHashMap files = parseManifest(body);
    QMutexLocker lock(&remoteFileMapMutex);
    remoteFileMap = std::move(files);
}

FileHashMap remoteFileInfo()
{
    QMutexLocker lock(&remoteFileMapMutex);
    return remoteFileMap;
}

void proofreadFiles(const QString& root, const FileHashMap& remote, QVector<QString>& updates,
                    QVector<QString>& deletes)
{
    if (root.isEmpty())
        return;
    qDebug("list files dir = %s ", qUtf8Printable(root));
    const FileHashMap local = scanInstalledFiles(root);
    if (local.isEmpty())
        return;
    collectUpdatedFiles(local, remote, updates);
    collectDeletedFiles(local, remote, deletes);
}

ProofreadThread::ProofreadThread(QVector<QString> updates, QVector<QString> deletes, QString root)
    : updateFiles(std::move(updates))
    , deleteFiles(std::move(deletes))
    , rootPath(std::move(root))
    , remoteFiles(remoteFileInfo())
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void ProofreadThread::run()
{
    proofreadFiles(rootPath, remoteFiles, updateFiles, deleteFiles);
    emit threadFinished(updateFiles, deleteFiles);
}

bool generateManifest(config_t* global)
{
    if (!global || !config_get_bool(global, "Version", "GenerateManifest"))
        return false;
    const QString root = updateRootPath();
    if (root.isEmpty())
        return false;
    const FileHashMap local = scanInstalledFiles(root);
    if (local.isEmpty())
        return false;
    char path[512];
    const QByteArray name = QStringLiteral("QuorvelCastrel/FileInfo_%1.ini").arg(currentVersion()).toUtf8();
    if (userConfigPath(path, sizeof path, name.constData()) < 1)
        return false;
    return writeFileBytes(QString::fromUtf8(path), manifestText(local), true);
}
