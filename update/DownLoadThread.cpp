#include "DownLoadThread.h"

#include "Platform.h"

#include <HttpDownloadService.h>

#include <QCryptographicHash>
#include <QUrl>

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
    downloadNext(pendingUrls.takeFirst());
}

void DownLoadThread::downloadNext(const QString& first)
{
    QString url = first;
    for (;;) {
        // The callback runs on this thread before GetUrlData returns, so the
        // queue it changes is read safely right after.
        HttpDownloadService service;
        // Paths with blanks or non-ASCII letters go out percent-encoded.
        service.GetUrlData(QUrl(url).toEncoded().toStdString(), [this, &url](int status, const unsigned char* data,
                                                           unsigned length, void*) {
            onUrlData(url, status, data, length);
        });
        if (pendingUrls.isEmpty() || isInterruptionRequested())
            return;
        url = pendingUrls.takeFirst();
        if (url.isEmpty())
            return;
    }
}

void DownLoadThread::onUrlData(const QString& url, int status, const unsigned char* data, unsigned length)
{
    const QByteArray body(reinterpret_cast<const char*>(data), data ? static_cast<int>(length) : 0);
    if (status == 200 && saveToFile) {
        const auto expected = expectedMd5.constFind(url);
        if (expected != expectedMd5.constEnd()
            && QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex() != expected.value().toLatin1()) {
            status = kChecksumMismatch;
        } else {
            const QString relativePath = QString(url).remove(stripPrefix, Qt::CaseSensitive);
            if (!writeFileData(QStringLiteral("%1/%2").arg(saveFolder, relativePath), body, body.size(), true))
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
