#include "LiveArgs.h"

#include "ui_liveargs.h"

LiveArgs::LiveArgs(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), ui(new Ui::liveargs)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setBackgroundRole(QPalette::NoRole);
    setAutoFillBackground(false);
    setGeometry(5, 5, 375, 23);

    ui->setupUi(this);

    for (QLabel* label : {ui->sessionTimeLabel, ui->kbpsLabel, ui->fpsLabel, ui->droppedFramesLabel}) {
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setFocusPolicy(Qt::NoFocus);
    }
}

LiveArgs::~LiveArgs() = default;

void LiveArgs::setTexts(const QString& duration, const QString& bitrate, const QString& frameRate,
                        const QString& droppedFrames)
{
    ui->sessionTimeLabel->setText(duration);
    ui->kbpsLabel->setText(bitrate);
    ui->fpsLabel->setText(frameRate);
    ui->droppedFramesLabel->setText(droppedFrames);
}
