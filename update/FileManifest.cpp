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
#include <QSaveFile>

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

FileHashMap listFilesRecursively(const QString& root)
{
    const QDir rootDir(root);
    QVector<QString> paths;
    QDirIterator entries(root, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext())
        paths.append(entries.next());

    QVector<QString> hashes;
    hashFiles(paths, hashes);
    FileHashMap files;
    for (int i = 0; i < paths.size(); ++i)
        files.insert(rootDir.relativeFilePath(paths[i]), hashes[i]);
    return files;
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
    const FileHashMap local = listFilesRecursively(root);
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
    const FileHashMap local = listFilesRecursively(root);
    if (local.isEmpty())
        return false;
    char path[512];
    const QByteArray name = QStringLiteral("QuorvelCastrel/FileInfo_%1.ini").arg(currentVersion()).toUtf8();
    if (userConfigPath(path, sizeof path, name.constData()) < 1)
        return false;
    return writeFileBytes(QString::fromUtf8(path), manifestText(local), true);
}
