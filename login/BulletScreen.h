#pragma once

#include <QListWidget>

// The chat overlay: a frameless, always-on-top tool window at the edge of the
// primary screen on which chat and gift lines appear.
class BulletScreen : public QListWidget {
    Q_OBJECT

public:
    explicit BulletScreen(QWidget* parent = nullptr);

    void showScreen();
    void hideScreen();
    void applySettings();
    void showConnecting();
    void showConnectResult(bool succeeded);
    void addBullet(QString text);
};
