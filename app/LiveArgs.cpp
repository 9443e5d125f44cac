#include "LiveArgs.h"

#include "Compositing.h"
#include "DesktopOverlay.h"
#include "StatusBar.h"
#include "ui_liveargs.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace {

const QPoint stripPosition(5, 5);
// The size of the strip's form: the least it takes, however small its font.
const QSize formSize(375, 23);

// The panel under the texts when no compositing manager blends them with
// the desktop: dark as the status bar, so the white texts read on it.
const QColor panelColour(0x4C, 0x4C, 0x4C);
constexpr int panelPadding = 6;
constexpr int panelMargin = 2;
constexpr int panelRadius = 4;

} // namespace

LiveArgs::LiveArgs(QWidget* parent)
    : QWidget(parent), ui(new Ui::liveargs)
{
    // It lies over whatever the host works in: clicks go to that.
    makeDesktopOverlay(this);
    setBackgroundRole(QPalette::NoRole);
    setAutoFillBackground(false);
    setGeometry(QRect(stripPosition, formSize));

    ui->setupUi(this);

    for (QLabel* label : {ui->sessionTimeLabel, ui->kbpsLabel, ui->fpsLabel, ui->droppedFramesLabel}) {
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setFocusPolicy(Qt::NoFocus);
    }
    built = true;

    CompositingWatch* compositing = CompositingWatch::instance();
    connect(compositing, &CompositingWatch::changed, this, &LiveArgs::followCompositing);
    followCompositing(compositing->running());
    keepPanelShapeWithoutCompositor(this, PanelCut::AsPainted);
}

LiveArgs::~LiveArgs() = default;

void LiveArgs::setTexts(const QString& duration, const QString& bitrate, const QString& frameRate,
                        const QString& droppedFrames)
{
    setGrowingText(ui->sessionTimeLabel, duration);
    setGrowingText(ui->kbpsLabel, bitrate);
    setGrowingText(ui->fpsLabel, frameRate);
    setGrowingText(ui->droppedFramesLabel, droppedFrames);
    fitToTexts();
}

void LiveArgs::followCompositing(bool composited)
{
    onPanel = !composited;
    if (onPanel)
        layout()->setContentsMargins(panelPadding, panelMargin, panelPadding, panelMargin);
    else
        layout()->setContentsMargins(0, 0, 0, 0);
    reserveRoom();
    update();
}

void LiveArgs::reserveRoom()
{
    ensurePolished();
    reserveRoomForStatistics(ui->sessionTimeLabel, ui->kbpsLabel, ui->fpsLabel, ui->droppedFramesLabel);
    // The form's label height may cut the bottoms of the glyphs of a larger
    // or taller font.
    for (QLabel* label : {ui->sessionTimeLabel, ui->kbpsLabel, ui->fpsLabel, ui->droppedFramesLabel})
        label->setFixedHeight(std::max(label->minimumHeight(), label->sizeHint().height()));
    fitToTexts();
}

// On its panel the strip is as wide as its texts, so the panel's shape
// follows every change of its size; on a compositing desktop it keeps at
// least the size of its form.
void LiveArgs::fitToTexts()
{
    setMaximumHeight(QWIDGETSIZE_MAX);
    layout()->activate();
    const QSize needed = minimumSizeHint();
    const QSize fitted = onPanel ? needed : needed.expandedTo(formSize);
    if (fitted != size())
        resize(onPanel ? fitted : fitted.expandedTo(size()));
}

void LiveArgs::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A style sheet or font set after construction changes the room the
    // figures need.
    if (built && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        reserveRoom();
}

void LiveArgs::paintEvent(QPaintEvent*)
{
    if (!onPanel)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(panelColour);
    painter.drawRoundedRect(rect(), panelRadius, panelRadius);
}
