#pragma once

#include <QWidget>

// The main window's central widget: resizes the frameless window from a ring
// two pixels wide along its edges and closes the window's pop-ups on a click.
class CentralWidget : public QWidget {
    Q_OBJECT

public:
    enum Region { Top, Bottom, Left, Right, TopLeft, BottomLeft, BottomRight, TopRight, None };

    // The argument is not the parent: the form makes this the central widget.
    explicit CentralWidget(QWidget* unused = nullptr);

    // The edge or corner of the window (global rectangle) under the cursor.
    static Region regionAt(const QRect& window, const QPoint& cursor);
    // The window's new global rectangle while that region is dragged to the
    // cursor; left and top edges stop at the minimum size.
    static QRect resized(const QRect& window, Region region, const QPoint& cursor, const QSize& minimum);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Region resizeRegion = None;
    bool pressed = false;
};
