#pragma once

#include "FileManifest.h"

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QVector>

#include <functional>

namespace Ui {
class updatedialog;
}

// The update dialog: shows that the installed version is current, or the new
// version with its change list; on request verifies the installation against
// the server's manifest, downloads the changed files into the staging folder
// and, once the user confirms the restart, hands over to the update installer
// and quits. The change list is only shown: when it can't be fetched the
// list says so and the update goes on. A download that fails (the manifest
// or a file) shows the download-failure message, whose button retries it; a
// manifest this installation can't be updated with says so, and the dialog
// closes. The manifest and the staged files are checked on worker threads.
// Callers run it with exec() and destroy it afterwards; the worker threads
// it started run on, but their results then reach nobody.
class UpdateDialog : public QDialog {
    Q_OBJECT

public:
    UpdateDialog(QString version, bool forced, QWidget* parent = nullptr);
    ~UpdateDialog() override;

private slots:
    void on_confirmButton_clicked();
    void on_updateConfirmButton_clicked();
    void on_updateInfoCancelButton_clicked();
    void on_profreadCancelButton_clicked();
    void getFileInfoFinished(int code, QByteArray byteArray, QString url);
    void getVersionInfoFinished(int code, QByteArray byteArray, QString url);
    void getDownloadFileFinished(int code, QByteArray byteArray, QString url);
    void getDownloadFileProgress(int current, int total);
    void proofreadFinished(QVector<QString> updates, QVector<QString> deletes);

private:
    void fetchChangeList();
    void fetchManifest();
    void startDownload();
    void downloadComplete();
    void manifestRefused(bool fetchAgain, const QString& reason);
    // The download-failure message; confirming it retries the step that failed.
    void showDownloadFailure(std::function<void()> retry);
    void onRetryDownloadConfirmed();
    void onRestartConfirmed();

    Ui::updatedialog* ui;
    QString version;
    bool forced;
    bool isNewVersion;
    QVector<QString> updateFiles;
    QVector<QString> deleteFiles;
    // The manifest this dialog verified against: its own copy, so another
    // dialog's manifest never mixes into this update.
    FileHashMap manifest;
};
