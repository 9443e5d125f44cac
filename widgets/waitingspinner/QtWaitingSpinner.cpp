/*
 * Draws the spinner and steps it from a timer. Each timeout moves the current line index on by one
 * and asks for a repaint, and painting works out every line's colour from its distance behind that
 * index. Setters that affect geometry go through updateSize(), which also recentres, while those
 * that affect speed go through updateTimer(). The timer runs only between start() and stop(), so
 * changing its interval never sets a stopped spinner turning.
 */
#include "QtWaitingSpinner.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

QtWaitingSpinner::QtWaitingSpinner(QWidget* parent, bool centerOnParent, bool disableParentWhenSpinning)
    : QWidget(parent)
    , m_centerOnParent(centerOnParent)
    , m_disableParentWhenSpinning(disableParentWhenSpinning)
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &QtWaitingSpinner::rotate);
    // The spinner lies over its parent's widgets without hiding them.
    setAttribute(Qt::WA_TranslucentBackground);
    // Resize events go to the parent alone, so a filter is needed to see them here.
    if (parent)
        parent->installEventFilter(this);
    updateSize();
    updateTimer();
    // An explicit hide keeps the spinner from appearing along with its parent before start() is
    // called.
    hide();
}

void QtWaitingSpinner::start()
{
    updatePosition();
    m_spinning = true;
    show();
    raise();
    if (parentWidget() && m_disableParentWhenSpinning)
        parentWidget()->setEnabled(false);
    // A repeated start() leaves a running timer alone, so the ring does not jump back to its first
    // line.
    if (!m_timer->isActive()) {
        m_timer->start();
        m_currentLine = 0;
    }
}

void QtWaitingSpinner::stop()
{
    m_spinning = false;
    hide();
    if (parentWidget() && m_disableParentWhenSpinning)
        parentWidget()->setEnabled(true);
    m_timer->stop();
    m_currentLine = 0;
}

void QtWaitingSpinner::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void QtWaitingSpinner::setRoundness(qreal roundness)
{
    m_roundness = std::clamp(roundness, 0.0, 100.0);
    update();
}

void QtWaitingSpinner::setMinimumTrailOpacity(qreal minimumTrailOpacity)
{
    m_minimumTrailOpacity = std::clamp(minimumTrailOpacity, 0.0, 100.0);
    update();
}

void QtWaitingSpinner::setTrailFadePercentage(qreal trail)
{
    m_trailFadePercentage = std::clamp(trail, 0.0, 100.0);
    update();
}

void QtWaitingSpinner::setRevolutionsPerSecond(qreal revolutionsPerSecond)
{
    m_revolutionsPerSecond = revolutionsPerSecond;
    updateTimer();
}

void QtWaitingSpinner::setNumberOfLines(int lines)
{
    // At least one line is kept because rotate() and paintEvent() divide by this count.
    m_numberOfLines = std::max(lines, 1);
    // The old index could lie beyond a smaller new count.
    m_currentLine = 0;
    updateTimer();
    update();
}

void QtWaitingSpinner::setLineLength(int lineLength)
{
    m_lineLength = lineLength;
    updateSize();
}

void QtWaitingSpinner::setLineWidth(int lineWidth)
{
    m_lineWidth = lineWidth;
    updateSize();
}

void QtWaitingSpinner::setInnerRadius(int innerRadius)
{
    m_innerRadius = innerRadius;
    updateSize();
}

void QtWaitingSpinner::rotate()
{
    m_currentLine = (m_currentLine + 1) % m_numberOfLines;
    update();
}

void QtWaitingSpinner::updateSize()
{
    // Room for the ends of the lines, which stick out sideways by half a width.
    const int side = (m_innerRadius + m_lineLength) * 2 + m_lineWidth;
    setFixedSize(side, side);
    updatePosition();
    update();
}

void QtWaitingSpinner::updateTimer()
{
    // One step per line, so a revolution passes every line once.
    const qreal steps = m_numberOfLines * m_revolutionsPerSecond;
    // With 12 lines at 1 revolution per second this gives 1000 / 12, rounded to 83 ms. A zero or
    // negative speed falls back to one step per second, and very high speeds stop at 1 ms.
    m_timer->setInterval(steps > 0 ? std::max(1, int(std::lround(1000.0 / steps))) : 1000);
}

void QtWaitingSpinner::updatePosition()
{
    if (parentWidget() && m_centerOnParent)
        move((parentWidget()->width() - width()) / 2, (parentWidget()->height() - height()) / 2);
}

bool QtWaitingSpinner::eventFilter(QObject* watched, QEvent* event)
{
    // The parent may be laid out after the spinner was made; stay centred.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        updatePosition();
    return QWidget::eventFilter(watched, event);
}

QColor QtWaitingSpinner::lineColorAt(int distanceFromCurrent) const
{
    QColor color = m_color;
    const qreal minimumAlpha = m_minimumTrailOpacity / 100.0;
    // Rounded up to whole lines: 12 lines at 70 percent give 8.4, so the trail covers 9. Distance
    // 3 then has opacity 1 - 0.85 * 3 / 9, about 0.72, with a 15 percent minimum.
    const qreal trailLines = std::ceil(m_numberOfLines * m_trailFadePercentage / 100.0);
    if (distanceFromCurrent == 0 || trailLines <= 0) {
        if (distanceFromCurrent != 0)
            color.setAlphaF(minimumAlpha);
        return color;
    }
    if (distanceFromCurrent > trailLines) {
        color.setAlphaF(minimumAlpha);
        return color;
    }
    // Linear fade from full opacity at the current line to the minimum at
    // the end of the trail.
    const qreal alpha = 1.0 - (1.0 - minimumAlpha) * distanceFromCurrent / trailLines;
    color.setAlphaF(std::clamp(alpha, minimumAlpha, 1.0));
    return color;
}

void QtWaitingSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    // At 100 the radius is half the line width, which makes the ends semicircles.
    const qreal corner = m_roundness / 100.0 * m_lineWidth / 2.0;
    for (int line = 0; line < m_numberOfLines; ++line) {
        painter.save();
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(360.0 * line / m_numberOfLines);
        painter.translate(m_innerRadius, 0);
        // Lines behind the current one (counting backwards round the ring)
        // form the trail.
        const int distance = (m_currentLine - line + m_numberOfLines) % m_numberOfLines;
        painter.setBrush(lineColorAt(distance));
        painter.drawRoundedRect(QRectF(0, -m_lineWidth / 2.0, m_lineLength, m_lineWidth), corner, corner);
        painter.restore();
    }
}
