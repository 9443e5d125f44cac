#include "DownLoadThread.h"

#include "FileManifest.h"
#include "Platform.h"

#include <HttpDownloadService.h>

#include <QCryptographicHash>
#include <QDir>
#include <QUrl>

#include <mutex>

namespace {

// Batches that save files take turns: an abandoned batch still finishing its
// last file never writes the folder while the next one does.
std::mutex savingBatches;

// The update client's URLs are plain text: the server's address and a path
// taken literally, so a "#", "?", "%" or blank in a file's name is a part of
// the path, not a fragment, a query or an escape.
QByteArray requestUrl(const QString& url)
{
    const int schemeEnd = url.indexOf(QLatin1String("://"));
    const int pathStart = schemeEnd < 0 ? -1 : url.indexOf(QLatin1Char('/'), schemeEnd + 3);
    if (pathStart < 0)
        return QUrl(url).toEncoded();
    QUrl request(url.left(pathStart));
    request.setPath(url.mid(pathStart), QUrl::DecodedMode);
    return request.toEncoded();
}

} // namespace

DownLoadThread::DownLoadThread(QVector<QString> urls, bool save, QString prefix, QString folder)
    : urlList(std::move(urls))
    , saveToFile(save)
    , stripPrefix(std::move(prefix))
    , saveFolder(std::move(folder))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

DownLoadThread::DownLoadThread(QString url, bool save, QString prefix, QString folder)
    : singleUrl(std::move(url))
    , saveToFile(save)
    , stripPrefix(std::move(prefix))
    , saveFolder(std::move(folder))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

DownLoadThread::~DownLoadThread()
{
    // Only reached through deleteLater after the batch, or at program exit.
    wait();
}

void DownLoadThread::setExpectedMd5(QMap<QString, QString> md5ByUrl)
{
    expectedMd5 = std::move(md5ByUrl);
}

void DownLoadThread::run()
{
    if (!singleUrl.isEmpty()) {
        pendingUrls.append(singleUrl);
        ++totalCount;
    } else {
        for (const QString& url : urlList) {
            pendingUrls.append(url);
            ++totalCount;
        }
    }
    if (pendingUrls.isEmpty())
        return;
    std::unique_lock<std::mutex> turn(savingBatches, std::defer_lock);
    if (saveToFile)
        turn.lock();
    if (isInterruptionRequested())
        return;
    downloadNext(pendingUrls.takeFirst());
}

void DownLoadThread::downloadNext(const QString& first)
{
    QString url = first;
    for (;;) {
        // The callback runs on this thread before GetUrlData returns, so the
        // queue it changes is read safely right after.
        HttpDownloadService service;
        service.GetUrlData(
            requestUrl(url).toStdString(),
            [this, &url](int status, const unsigned char* data, unsigned length, void*) {
                onUrlData(url, status, data, length);
            },
            [this] { return isInterruptionRequested(); });
        if (pendingUrls.isEmpty() || isInterruptionRequested())
            return;
        url = pendingUrls.takeFirst();
        if (url.isEmpty())
            return;
    }
}

void DownLoadThread::onUrlData(const QString& url, int status, const unsigned char* data, unsigned length)
{
    // An abandoned batch keeps nothing more and tells nobody.
    if (isInterruptionRequested()) {
        pendingUrls.clear();
        return;
    }
    const QByteArray body(reinterpret_cast<const char*>(data), data ? static_cast<int>(length) : 0);
    if (status == 200 && saveToFile) {
        const auto expected = expectedMd5.constFind(url);
        if (expected != expectedMd5.constEnd()
            && QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex() != expected.value().toLatin1()) {
            status = kChecksumMismatch;
        } else {
            // Saved only inside the folder: never through a link on the way.
            const QString relativePath = QString(url).remove(stripPrefix, Qt::CaseSensitive);
            if (!QDir().mkpath(saveFolder) || !isRealFolder(saveFolder)
                || entryUnder(saveFolder, relativePath) == PathEntry::Other
                || !writeFileData(QStringLiteral("%1/%2").arg(saveFolder, relativePath), body, body.size(), true))
                status = kSaveFailed;
        }
    }
    if (status != 200)
        pendingUrls.clear();
    else
        ++finishedCount;
    emit finished(status, body, url);
    emit progress(finishedCount, totalCount);
}
