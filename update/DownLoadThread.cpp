#include "DownLoadThread.h"

DownLoadThread::DownLoadThread(QVector<QString> urls, bool save, QString stripPrefix, QString folder)
    : urlList(std::move(urls))
    , saveToFile(save)
    , stripPrefix(std::move(stripPrefix))
    , saveFolder(std::move(folder))
{
}

DownLoadThread::DownLoadThread(QString url, bool save, QString stripPrefix, QString folder)
    : singleUrl(std::move(url))
    , saveToFile(save)
    , stripPrefix(std::move(stripPrefix))
    , saveFolder(std::move(folder))
{
}

// Until the download service is wired in, every request fails the way an
// unreachable server does (status 0).
void DownLoadThread::run()
{
    const QVector<QString> urls = singleUrl.isEmpty() ? urlList : QVector<QString>{singleUrl};
    if (urls.isEmpty())
        return;
    emit progress(1, urls.size());
    emit finished(0, QByteArray(), urls.first());
}
