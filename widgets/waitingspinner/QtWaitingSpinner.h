#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

// A ring of rounded lines of which one at a time is fully opaque, with a
// fading trail behind it, turning to tell the user that work is under way.
// Placed on a parent, it can centre itself on it and keep the parent
// disabled while it turns, so the user cannot change what is being worked on.
class QtWaitingSpinner : public QWidget {
    Q_OBJECT

public:
    explicit QtWaitingSpinner(QWidget* parent = nullptr, bool centerOnParent = true,
                              bool disableParentWhenSpinning = true);

    void start();
    void stop();
    bool isSpinning() const { return m_spinning; }

    void setColor(const QColor& color);
    // Corner rounding of each line, 0 (square) to 100 (fully round).
    void setRoundness(qreal roundness);
    // Opacity, in percent, of the lines the trail has left behind.
    void setMinimumTrailOpacity(qreal minimumTrailOpacity);
    // Share of the ring, in percent, over which the trail fades out.
    void setTrailFadePercentage(qreal trail);
    void setRevolutionsPerSecond(qreal revolutionsPerSecond);
    void setNumberOfLines(int lines);
    void setLineLength(int length);
    void setLineWidth(int width);
    void setInnerRadius(int radius);

    QColor color() const { return m_color; }
    qreal roundness() const { return m_roundness; }
    qreal minimumTrailOpacity() const { return m_minimumTrailOpacity; }
    qreal trailFadePercentage() const { return m_trailFadePercentage; }
    qreal revolutionsPerSecond() const { return m_revolutionsPerSecond; }
    int numberOfLines() const { return m_numberOfLines; }
    int lineLength() const { return m_lineLength; }
    int lineWidth() const { return m_lineWidth; }
    int innerRadius() const { return m_innerRadius; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rotate();
    void updateSize();
    void updateTimer();
    void updatePosition();
    QColor lineColorAt(int distanceFromCurrent) const;

    QColor m_color = Qt::black;
    qreal m_roundness = 100.0;
    qreal m_minimumTrailOpacity = 15.0;
    qreal m_trailFadePercentage = 70.0;
    qreal m_revolutionsPerSecond = 1.0;
    int m_numberOfLines = 12;
    int m_lineLength = 10;
    int m_lineWidth = 4;
    int m_innerRadius = 10;

    QTimer* m_timer = nullptr;
    bool m_centerOnParent;
    bool m_disableParentWhenSpinning;
    int m_currentLine = 0;
    bool m_spinning = false;
};
