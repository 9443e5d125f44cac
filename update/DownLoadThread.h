#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>
#include <QVector>

// Fetches one URL or a list of URLs from the update server, one after
// another, and reports each reply by a queued signal.
class DownLoadThread : public QThread {
    Q_OBJECT

public:
    DownLoadThread(QVector<QString> urls, bool save, QString stripPrefix, QString folder);
    DownLoadThread(QString url, bool save, QString stripPrefix, QString folder);

signals:
    void progress(int current, int total);
    void finished(int code, QByteArray byteArray, QString url);

protected:
    void run() override;

private:
    QVector<QString> urlList;
    QString singleUrl;
    bool saveToFile;
    QString stripPrefix;
    QString saveFolder;
};
