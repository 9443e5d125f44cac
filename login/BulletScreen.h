#pragma once

#include <QList>
#include <QListWidget>
#include <QPointer>

class BulletItem;
class QLabel;
class QPropertyAnimation;
class QTimer;

// The chat overlay: a frameless, transparent, always-on-top tool window at
// the left or right edge of the primary screen, in which chat and gift lines
// slide in, stay a few seconds and slide out, at most eight at a time, with
// further lines queued. A second small window, the welcome label, shows one
// status line at a time. GUI thread only.
class BulletScreen : public QListWidget {
    Q_OBJECT

public:
    explicit BulletScreen(QWidget* parent = nullptr);
    ~BulletScreen() override;

    void showScreen();
    void hideScreen();
    void applySettings();
    void showConnecting();
    void showConnectResult(bool succeeded);
    void addBullet(const QString& line);

private slots:
    void onFadeOutFinishedWithSucceed();
    void onFadeOutFinishedWithFailed();
    void onFadeOutFinished();
    void onWelcomeFadeOutFinished();

private:
    void pumpQueue();
    void relayout(BulletItem* item);

    void appendRow(BulletItem* item);
    void removeRowOf(BulletItem* item);
    void applyLabelPalette();
    void placeAtEdge();
    QPropertyAnimation* fadeLabel(double from, double to, int durationMs);
    void showResultLine(const char* text, bool placeLabel);

    bool slidingOut = false;
    bool addingQueued = false;
    QList<BulletItem*> pendingItems;
    QLabel* welcomeLabel = nullptr;
    QPropertyAnimation* fadeOutAnimation = nullptr;
    QPropertyAnimation* fadeInAnimation = nullptr;
    // The row the pump waits on; a row below the list's bottom edge is never
    // painted, so its slide-in ends the wait as well.
    QPointer<BulletItem> awaitedItem;
    QTimer* pumpRetry = nullptr;
    // The height the latest pending relayout gives the list.
    int grownHeight = 0;
};
