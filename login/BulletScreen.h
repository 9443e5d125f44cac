#pragma once

#include <QList>
#include <QListWidget>
#include <QPointer>
#include <QStringList>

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

    // The lines waiting for a row, oldest first.
    QStringList waitingLines() const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void onFadeOutFinishedWithSucceed();
    void onFadeOutFinishedWithFailed();
    void onFadeOutFinished();
    void onWelcomeFadeOutFinished();

private:
    void pumpQueue();
    void relayout(BulletItem* item);

    BulletItem* makeItem(const QString& line);
    void appendRow(BulletItem* item);
    void removeRowOf(BulletItem* item);
    void queueLine(const QString& line);
    void followCompositing(bool composited);
    void scheduleShape();
    void updateShape();
    void updateLabelShape();
    void applyLabelPalette();
    void placeAtEdge();
    QPropertyAnimation* fadeLabel(double from, double to, int durationMs);
    void showResultLine(const char* text, bool placeLabel);

    bool slidingOut = false;
    bool addingQueued = false;
    // Lines waiting for a row, as plain text: a line becomes an item (a
    // widget with its document and pictures) only once it gets its row, so
    // a flood of chat costs little more than its text.
    QStringList pendingLines;
    int pendingChars = 0;
    QLabel* welcomeLabel = nullptr;
    QPropertyAnimation* fadeOutAnimation = nullptr;
    QPropertyAnimation* fadeInAnimation = nullptr;
    // The row the pump waits on; a row below the list's bottom edge is never
    // painted, so its slide-in ends the wait as well.
    QPointer<BulletItem> awaitedItem;
    QTimer* pumpRetry = nullptr;
    // The height the latest pending relayout gives the list.
    int grownHeight = 0;
    // Without a compositing manager both windows are cut to what they draw.
    bool shaped = false;
    bool shapeScheduled = false;
    QRegion windowShape;
};
