#pragma once

// Stands where the login window, the main window and the update dialog
// stand: the receiver of the update client's queued signals.

#include "UpdateStaging.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVector>

#include <chrono>
#include <functional>

struct Reply {
    int code = 0;
    QByteArray body;
    QString url;
};

class UpdateReceiver : public QObject {
    Q_OBJECT

public:
    QVector<Reply> replies;
    QVector<QPair<int, int>> progress;
    QVector<QString> updates;
    QVector<QString> deletes;
    bool proofread = false;
    // The manifest the verification accepted.
    FileHashMap manifest;
    // The version whose files are being staged: arrived files are recorded
    // in UpdateInfo.ini as the dialog records them.
    QString stagingVersion;

public slots:
    void checkUpdateFinished(int code, QByteArray byteArray, QString url) { replies.append({code, byteArray, url}); }
    void getFileInfoFinished(int code, QByteArray byteArray, QString url) { replies.append({code, byteArray, url}); }
    void getDownloadFileFinished(int code, QByteArray byteArray, QString url)
    {
        replies.append({code, byteArray, url});
        if (code == 200)
            recordDownloadedFile(stagingVersion, url);
    }
    void getDownloadFileProgress(int current, int total) { progress.append({current, total}); }
    void manifestAccepted(FileHashMap files) { manifest = files; }
    void proofreadFinished(QVector<QString> updateList, QVector<QString> deleteList)
    {
        updates = updateList;
        deletes = deleteList;
        proofread = true;
    }
};

// Processes events until the condition holds or the time is up.
bool waitForEvents(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
