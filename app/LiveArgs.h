#pragma once

// A small frameless strip on the desktop that repeats the status bar's four
// statistics while the host is live, so they stay visible when the main
// window is covered. The status bar writes its texts every second.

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

private:
    std::unique_ptr<Ui::liveargs> ui;
};
