/*
 * Drives an update from the version comparison to the hand-over to the installer, as steps started
 * by button clicks and by results coming back from other threads. Confirming fetches the manifest,
 * ProofreadThread turns it into lists of files to update and delete, and startUpdateDownload fills
 * the staging folder. The staged files are then hashed, and hashed again before the installer
 * starts. The manifest and both lists stay in the dialog between steps, so a retry can begin from
 * them. Widgets are touched on the GUI thread only, and workers get copies of what they need.
 */
#include "UpdateDialog.h"

#include "ChangeList.h"
#include "Compositing.h"
#include "DownLoadThread.h"
#include "UpdateStaging.h"
#include "VersionCheck.h"
#include "alertdialog.h"

#include "ui_updatedialog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardItemModel>

namespace {

// The values are passed to setCurrentIndex as page numbers, so their order must match the order of
// the pages in the form's stackedWidget.
enum Page { CurrentVersionPage, UpdateInfoPage, ProofreadPage, ProgressPage };

const char* const kDownloadFailedText = "下载更新文件失败，请检测网络是否正确连接，完成后请重试!";

void startDownloadThread(const QString& url, QObject* receiver, const char* slot)
{
    // The connection is made by text: a slot whose name or parameters don't match still compiles,
    // but is never called.
    auto* thread = new DownLoadThread(url, false, QString(), QString());
    QObject::connect(thread, SIGNAL(finished(int, QByteArray, QString)), receiver, slot);
    thread->start(QThread::InheritPriority);
}

// Runs work on a thread of its own, then done with its result on the GUI
// thread: hashing the staged files of a big update takes seconds, and the
// dialog must go on painting meanwhile.
void runInBackground(std::function<bool()> work, std::function<void(bool)> done)
{
    QThread* thread = QThread::create([work = std::move(work), done = std::move(done)] {
        const bool result = work();
        // The result is posted to qApp and not to a dialog, so done runs even after the dialog is
        // gone. Whatever done captures must therefore check for itself that the dialog still
        // exists.
        QMetaObject::invokeMethod(qApp, [done, result] { done(result); }, Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

} // namespace

UpdateDialog::UpdateDialog(QString serverVersion, bool forcedUpdate, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::updatedialog)
    , version(std::move(serverVersion))
    , forced(forcedUpdate)
{
    // Creates the widgets used below and connects the on_<widget>_<signal> slots by name, so
    // renaming a widget or such a slot on one side alone disconnects the button without a compile
    // error.
    ui->setupUi(this);
    makeFramelessPanel(this);

    isNewVersion = isForcedUpdate(currentVersion(), version, forced)
        || isOptionalUpdate(currentVersion(), version, forced);
    if (!isNewVersion) {
        ui->stackedWidget->setCurrentIndex(CurrentVersionPage);
        ui->currentVersionLabel->setText(QStringLiteral("当前版本%1").arg(currentVersion()));
        return;
    }

    ui->stackedWidget->setCurrentIndex(UpdateInfoPage);
    fetchChangeList();
    ui->updateInfoTitleLabel->setText(QStringLiteral("发现新版本v%1").arg(version));
    // Taking the button out of the layout doesn't hide it, as it stays a child of the dialog. A
    // forced update therefore hides it as well, and an optional one puts it back at the end of the
    // row.
    ui->updateBtnLayout->removeWidget(ui->updateInfoCancelButton);
    if (forced) {
        ui->updateInfoCancelButton->hide();
    } else {
        ui->updateBtnLayout->addWidget(ui->updateInfoCancelButton);
        ui->updateInfoCancelButton->show();
    }
}

UpdateDialog::~UpdateDialog()
{
    delete ui;
}

void UpdateDialog::on_updateConfirmButton_clicked()
{
    ui->stackedWidget->setCurrentIndex(ProofreadPage);
    ui->profreadCancelButton->setVisible(!forced);
    fetchManifest();
}

void UpdateDialog::fetchChangeList()
{
    startDownloadThread(QStringLiteral("%1/%2_%3.txt").arg(updateBaseUrl(), QStringLiteral("VersionInfo"), version),
                        this, SLOT(getVersionInfoFinished(int, QByteArray, QString)));
}

void UpdateDialog::fetchManifest()
{
    // For version 1.4.0 the address ends in /FileInfo_1.4.0.ini, the name generateManifest gives
    // the file it writes.
    startDownloadThread(QStringLiteral("%1/%2_%3.ini").arg(updateBaseUrl(), QStringLiteral("FileInfo"), version),
                        this, SLOT(getFileInfoFinished(int, QByteArray, QString)));
}

void UpdateDialog::getVersionInfoFinished(int code, QByteArray byteArray, QString)
{
    QStringList rows;
    if (code == 200) {
        qDebug("获取更新日志内容成功");
        rows = readChangeList(byteArray);
    } else {
        // The change list is only read: the update itself doesn't need it,
        // so the failure is told where the list would be and the start
        // button stays within reach.
        qDebug("获取更新日志内容失败");
        rows.append(QStringLiteral("未能获取更新说明，不影响更新"));
    }
    // The view doesn't take ownership of its model, so the dialog is made its parent and frees it.
    auto* model = new QStandardItemModel(this);
    for (const QString& row : rows) {
        auto* item = new QStandardItem(row);
        item->setEditable(false);
        model->appendRow(item);
    }
    ui->listView->setModel(model);
}

void UpdateDialog::getFileInfoFinished(int code, QByteArray byteArray, QString)
{
    if (code != 200) {
        // A forced update hides every way out of this page: only the retry
        // keeps the user from waiting for nothing.
        qDebug("获取更新文件信息失败");
        showDownloadFailure([this] { fetchManifest(); });
        return;
    }
    qDebug("获取更新文件信息成功");
    // The signals cross from the worker to the GUI thread, and Qt can queue only argument types it
    // knows by name. FileHashMap is registered under the alias because the signal's signature
    // spells it that way.
    qRegisterMetaType<QVector<QString>>();
    qRegisterMetaType<FileHashMap>("FileHashMap");
    auto* thread = ProofreadThread::checkingManifest(std::move(byteArray));
    connect(thread, &ProofreadThread::manifestRefused, this, &UpdateDialog::manifestRefused);
    // Stored before proofreadFinished runs, since the worker emits manifestAccepted first and
    // queued calls to one receiver keep their order. startDownload relies on this:
    // startUpdateDownload refuses an empty manifest.
    connect(thread, &ProofreadThread::manifestAccepted, this, [this](const FileHashMap& files) { manifest = files; });
    connect(thread, SIGNAL(threadFinished(QVector<QString>, QVector<QString>)), this,
            SLOT(proofreadFinished(QVector<QString>, QVector<QString>)));
    thread->start(QThread::InheritPriority);
}

void UpdateDialog::manifestRefused(bool fetchAgain, const QString& reason)
{
    qDebug("refused the manifest of %s: %s", qUtf8Printable(version), qUtf8Printable(reason));
    if (fetchAgain) {
        showDownloadFailure([this] { fetchManifest(); });
        return;
    }
    // The same manifest would come again: no retry, the user is told what
    // helps instead, and the dialog closes with the box.
    alertdialog box(this);
    box.showMessage(QStringLiteral("新版本v%1无法在当前安装上更新，请下载完整安装包重新安装本程序").arg(version), nullptr,
                    false);
    close();
}

void UpdateDialog::proofreadFinished(QVector<QString> updates, QVector<QString> deletes)
{
    ui->stackedWidget->setCurrentIndex(ProgressPage);
    updateFiles = std::move(updates);
    deleteFiles = std::move(deletes);
    startDownload();
}

void UpdateDialog::startDownload()
{
    ui->progressBar->setValue(0);
    ui->progressLabel->setText(QStringLiteral("下载进度：0%"));
    if (!startUpdateDownload(version, updateFiles, deleteFiles, manifest, this)) {
        showDownloadFailure([this] { onRetryDownloadConfirmed(); });
        return;
    }
    // Nothing to download: only deletions, which the installer applies.
    if (updateFiles.isEmpty())
        downloadComplete();
}

void UpdateDialog::getDownloadFileFinished(int code, QByteArray, QString url)
{
    if (code == 200) {
        qDebug("下载文件成功");
        // The result can be ignored here: a path that wasn't recorded makes the list differ from
        // updateFiles, and verifyStagedFiles then fails the update.
        recordDownloadedFile(version, url);
        return;
    }
    qDebug("下载文件失败");
    qDebug("%s", qUtf8Printable(url));
    showDownloadFailure([this] { onRetryDownloadConfirmed(); });
}

void UpdateDialog::getDownloadFileProgress(int current, int total)
{
    // The fraction is cut off, not rounded: 3 of 8 gives 37.5 and shows 37%. A total of 0 counts
    // as complete, which also avoids dividing by it.
    const int percent = total > 0 ? static_cast<int>(static_cast<float>(current) / total * 100) : 100;
    ui->progressBar->setValue(percent);
    ui->progressLabel->setText(QStringLiteral("%1%2%3").arg(QStringLiteral("下载进度："), QString::number(percent),
                                                            QStringLiteral("%")));
    if (percent >= 100)
        downloadComplete();
}

void UpdateDialog::downloadComplete()
{
    // The dialog can be destroyed while the worker hashes, so the worker gets copies of the lists
    // and the callback a pointer that turns null.
    QPointer<UpdateDialog> dialog(this);
    runInBackground([updates = updateFiles, files = manifest] { return verifyStagedFiles(updates, files); },
                    [dialog](bool staged) {
                        if (!dialog)
                            return;
                        if (!staged) {
                            dialog->showDownloadFailure([dialog] { dialog->onRetryDownloadConfirmed(); });
                            return;
                        }
                        alertdialog box(dialog);
                        box.showMessage(QStringLiteral("更新已完成，请重启"), [dialog] { dialog->onRestartConfirmed(); },
                                        false);
                    });
}

void UpdateDialog::showDownloadFailure(std::function<void()> retry)
{
    alertdialog box(this);
    box.showMessage(QString::fromUtf8(kDownloadFailedText), std::move(retry), false);
}

void UpdateDialog::onRetryDownloadConfirmed()
{
    // Without a manifest that passed its checks the retry fetches it again.
    if (manifest.isEmpty()) {
        on_updateConfirmButton_clicked();
        return;
    }
    // The manifest and both lists are kept, but startUpdateDownload empties the staging folder
    // first, so files that had already arrived are downloaded again.
    startDownload();
}

void UpdateDialog::onRestartConfirmed()
{
    // Once the installer runs the program quits, whether or not the dialog
    // is still open: the installer replaces the program's files.
    QPointer<UpdateDialog> dialog(this);
    // launchUpdater checks the staged files once more, as they may have changed while the message
    // waited for an answer. That hashing is why it runs in the background too.
    runInBackground([updates = updateFiles, files = manifest] { return launchUpdater(updates, files); },
                    [dialog](bool started) {
                        if (started) {
                            QCoreApplication::quit();
                            return;
                        }
                        qDebug("启动更新程序失败");
                        if (!dialog)
                            return;
                        alertdialog box(dialog);
                        box.showMessage(QStringLiteral("无法启动更新程序，请稍后重试"), nullptr, false);
                    });
}

void UpdateDialog::on_confirmButton_clicked()
{
    close();
}

void UpdateDialog::on_updateInfoCancelButton_clicked()
{
    close();
}

void UpdateDialog::on_profreadCancelButton_clicked()
{
    close();
}
