#pragma once

// A small frameless strip on the desktop that repeats the status bar's four
// statistics while the host is live, so they stay visible when the main
// window is covered. The status bar writes its texts every second.
//
// It is a pure display over other programs' windows: it takes no focus and
// no click. With a compositing manager its clear pixels are truly
// translucent; without one it stands on a dark panel of its own, cut to the
// panel's rounded shape, since the X server would show its clear pixels black.

#include <QWidget>

#include <memory>

namespace Ui {
class liveargs;
}

class LiveArgs : public QWidget {
    Q_OBJECT

public:
    explicit LiveArgs(QWidget* parent = nullptr);
    ~LiveArgs() override;

    void setTexts(const QString& duration, const QString& bitrate, const QString& frameRate,
                  const QString& droppedFrames);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void followCompositing(bool composited);
    void reserveRoom();
    void fitToTexts();

    std::unique_ptr<Ui::liveargs> ui;
    bool built = false;
    bool onPanel = false;
};
