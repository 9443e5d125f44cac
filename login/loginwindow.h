#pragma once

#include <QMainWindow>

// The login window. Until signing in is built, the start-up window hands
// over to the main window as soon as it is shown.
class loginwindow : public QMainWindow {
    Q_OBJECT

public:
    explicit loginwindow(bool startup, QWidget* parent = nullptr);

signals:
    void quit();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void signedIn();

    bool startup;
    bool signInSucceeded = false;
};
