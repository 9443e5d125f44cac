/*
 * Draws an on/off switch by hand and slides its thumb one pixel per timer tick. A click or
 * setChecked stores the new state at once, emits toggled and starts the timer; onTimeout then
 * moves thumbX until it reaches the end that the state calls for and stops the timer. Painting
 * reads both, so the colours change at once while the thumb is still on its way.
 */
#include "QToggleSwitch.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kAnimationStepMs = 10;
}

QToggleSwitch::QToggleSwitch(QWidget* parent)
    : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    connect(&timer, &QTimer::timeout, this, &QToggleSwitch::onTimeout);
}

void QToggleSwitch::setChecked(bool state)
{
    checked = state;
    timer.start(kAnimationStepMs);
    emit toggled(checked);
}

QSize QToggleSwitch::sizeHint() const
{
    return minimumSizeHint();
}

QSize QToggleSwitch::minimumSizeHint() const
{
    // With thumbSize 18 and margin 3 this is 42 by 24 pixels.
    return QSize(2 * (thumbSize + margin), thumbSize + 2 * margin);
}

void QToggleSwitch::onTimeout()
{
    if (checked) {
        thumbX += 1.0;
        // At the minimum width of 42 the thumb runs from 9 to 24, so 15 ticks or about 150 ms.
        if (thumbX >= width() - thumbSize)
            timer.stop();
    } else {
        thumbX -= 1.0;
        if (thumbX <= thumbSize / 2)
            timer.stop();
    }
    update();
}

void QToggleSwitch::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled())
        return;
    if (event->buttons() & Qt::LeftButton)
        event->accept();
    else
        event->ignore();
}

void QToggleSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isEnabled())
        return;
    // The released button is no longer part of buttons(), so button() is asked here, unlike in the
    // press handler.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    checked = !checked;
    emit toggled(checked);
    timer.start(kAnimationStepMs);
}

void QToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    QColor track = offTrackColor;
    QColor thumb = disabledThumbColor;
    if (isEnabled()) {
        track = checked ? onTrackColor : offTrackColor;
        thumb = checked ? QColor(Qt::white) : thumbColor;
    }
    const QPen outline(QColor(183, 183, 183), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);

    QPainterPath path;
    path.addRoundedRect(QRectF(margin, margin, width() - 2 * margin, height() - 2 * margin), radius, radius);
    painter.setBrush(track);
    painter.setPen(outline);
    painter.drawPath(path);

    painter.setBrush(thumb);
    painter.drawEllipse(QRectF(thumbX - thumbSize / 2, thumbY - thumbSize / 2, height(), height()));
}

void QToggleSwitch::resizeEvent(QResizeEvent* event)
{
    thumbX = thumbSize / 2;
    thumbY = thumbSize / 2;
    QWidget::resizeEvent(event);
}
