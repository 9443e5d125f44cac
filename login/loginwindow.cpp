#include "loginwindow.h"

#include "ObsManager.h"

#include <QCloseEvent>
#include <QTimer>
#include <QtDebug>

loginwindow::loginwindow(bool startup, QWidget* parent)
    : QMainWindow(parent)
    , startup(startup)
{
    setObjectName(QStringLiteral("loginwindow"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    resize(1, 1);
}

void loginwindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    QTimer::singleShot(0, this, &loginwindow::signedIn);
}

void loginwindow::signedIn()
{
    try {
        ObsManager::instance()->showMainWindow();
    } catch (...) {
        // Nothing else can open the main window while signing in is not
        // built, so the program ends (the failure was shown and logged).
        emit quit();
        return;
    }
    signInSucceeded = true;
    close();
}

void loginwindow::closeEvent(QCloseEvent* event)
{
    if (!startup && !signInSucceeded)
        ObsManager::instance()->shutdownMainWindow();
    QMainWindow::closeEvent(event);
}
