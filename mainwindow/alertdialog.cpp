/*
 * Fills in the box, blocks in exec, and runs the callback of the button clicked. showMessage only
 * prepares the button row and leaves the rest to showAlert.
 */
#include "alertdialog.h"

#include "Compositing.h"
#include "ui_alertdialog.h"

alertdialog::alertdialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::alertdialog)
{
    ui->setupUi(this);
}

alertdialog::~alertdialog()
{
    delete ui;
}

void alertdialog::showAlert(const QString& text, std::function<void()> onConfirm, std::function<void()> onCancel,
                            bool showCancel, const QString& confirmText)
{
    if (showCancel) {
        // Taking the button out first keeps it from being in the row twice; adding it again puts
        // it last.
        ui->btnHorizontalLayout->removeWidget(ui->cancelButton);
        ui->btnHorizontalLayout->addWidget(ui->cancelButton);
        ui->cancelButton->setVisible(true);
        ui->btnHorizontalLayout->update();
    }
    if (!text.isEmpty())
        ui->label->setText(text);
    if (!confirmText.isEmpty())
        ui->confirmButton->setText(confirmText);
    // An empty function leaves the callback of an earlier call in place.
    if (onConfirm)
        confirmCallback = std::move(onConfirm);
    if (onCancel)
        cancelCallback = std::move(onCancel);

    setModal(true);
    makeFramelessPanel(this);
    exec();
}

void alertdialog::showMessage(const QString& text, std::function<void()> onConfirm, bool showCancel)
{
    if (!showCancel) {
        ui->btnHorizontalLayout->removeWidget(ui->cancelButton);
        ui->cancelButton->hide();
        ui->btnHorizontalLayout->update();
    }
    showAlert(text, std::move(onConfirm), nullptr, showCancel, QString());
}

void alertdialog::on_confirmButton_clicked()
{
    // Closing comes first, so a callback that opens another dialog finds this one hidden. exec has
    // not returned yet, so the box still exists while the callback runs.
    close();
    if (confirmCallback)
        confirmCallback();
}

void alertdialog::on_cancelButton_clicked()
{
    close();
    if (cancelCallback)
        cancelCallback();
}
