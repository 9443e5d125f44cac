/*
 * Uses the label's pixmap as the brush of a rounded rectangle with radius 15, and paints nothing
 * while there is no pixmap.
 */
#include "RoundedLabel.h"

#include <QPainter>

RoundedLabel::RoundedLabel(QWidget* parent)
    : QLabel(parent)
{
}

void RoundedLabel::paintEvent(QPaintEvent*)
{
    const QPixmap picture = pixmap(Qt::ReturnByValue);
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QBrush(picture));
    painter.drawRoundedRect(rect(), 15, 15);
}
