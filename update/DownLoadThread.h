#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QThread>
#include <QVector>

// The update client's worker for everything it fetches from the update
// server: one URL or a list, requested one after another through
// Castrel_Socket's HTTP download service, optionally saved under a folder,
// each reply reported by queued signals. A reply other than 200 ends the
// batch. Callers create it without a parent, connect, start it and forget
// it: it frees itself when its batch is done. requestInterruption() abandons
// the batch: the transfer under way ends within a second, nothing more is
// saved or reported. Batches that save files run one at a time.
class DownLoadThread : public QThread {
    Q_OBJECT

public:
    // Reported instead of 200 for a file that arrived but can't count as
    // downloaded: its bytes don't match the expected MD5, or it couldn't be
    // saved (saving never passes a link, in the folder's place or inside it).
    // Like any other failure it ends the batch.
    static constexpr int kChecksumMismatch = -1;
    static constexpr int kSaveFailed = -2;

    DownLoadThread(QVector<QString> urls, bool save, QString stripPrefix, QString folder);
    DownLoadThread(QString url, bool save, QString stripPrefix, QString folder);
    ~DownLoadThread() override;

    // MD5 (lower-case hex) each saved file must have, by URL. A reply whose
    // body differs is neither saved nor counted. Set before start.
    void setExpectedMd5(QMap<QString, QString> md5ByUrl);

signals:
    void progress(int current, int total);
    void finished(int code, QByteArray byteArray, QString url);

protected:
    void run() override;

private:
    void downloadNext(const QString& url);
    void onUrlData(const QString& url, int status, const unsigned char* data, unsigned length);

    QVector<QString> urlList;
    QString singleUrl;
    QList<QString> pendingUrls;
    int finishedCount = 0;
    int totalCount = 0;
    bool saveToFile = false;
    QString stripPrefix;
    QString saveFolder;
    QMap<QString, QString> expectedMd5;
};
