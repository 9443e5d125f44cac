#pragma once

#include <QDialog>
#include <QString>

#include <functional>

namespace Ui {
class alertdialog;
}

// The program's one message box: a text, a confirm button and an optional
// cancel button, each of which closes the box and then runs its callback.
// Callers build it on their stack; the show operations return after the box
// has closed. Texts are shown as plain text, never as markup, since they
// carry source names and server replies.
class alertdialog : public QDialog {
    Q_OBJECT

public:
    explicit alertdialog(QWidget* parent = nullptr);
    ~alertdialog() override;

    void showAlert(const QString& text, std::function<void()> onConfirm, std::function<void()> onCancel,
                   bool showCancel, const QString& confirmText);
    void showMessage(const QString& text, std::function<void()> onConfirm, bool showCancel);

private slots:
    void on_confirmButton_clicked();
    void on_cancelButton_clicked();

private:
    Ui::alertdialog* ui;
    std::function<void()> confirmCallback;
    std::function<void()> cancelCallback;
};
