#include "UpdateStaging.h"

#include "DownLoadThread.h"
#include "Platform.h"
#include "VersionCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

namespace {

// The one staging download that may write the staging folder.
QPointer<DownLoadThread> stagingDownload;

bool appendToList(const QByteArray& text, QIODevice::OpenMode mode)
{
    const QString path = updateListPath();
    if (path.isEmpty() || (!fileExists(path) && !createFile(path, QIODevice::WriteOnly)))
        return false;
    QFile list(path);
    if (!list.open(mode))
        return false;
    const bool written = list.write(text) == text.size() && list.flush();
    list.close();
    return written;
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
    if (stagingDownload) {
        stagingDownload->requestInterruption();
        stagingDownload->wait();
    }

    QByteArray header = "DeletedFiles:\r\n";
    for (const QString& path : deletes)
        header += path.toUtf8() + '\n';
    header += "UpdatedFiles:\r\n";
    if (!appendToList(header, QIODevice::WriteOnly | QIODevice::Truncate))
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
    return appendToList(relativePath.toUtf8() + "\r\n", QIODevice::WriteOnly | QIODevice::Append);
}

bool verifyStagedFiles(const QVector<QString>& updates, const FileHashMap& manifest)
{
    const QString staging = stagingFolderPath();
    for (const QString& path : updates) {
        const QString expected = manifest.value(path);
        if (expected.isEmpty() || fileMd5Hex(QStringLiteral("%1/%2").arg(staging, path)) != expected)
            return false;
    }
    return true;
}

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
    return QProcess::startDetached(program, {programFolder, root});
}
