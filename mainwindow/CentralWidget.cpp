/*
 * Lets the user resize a frameless window by its edges and closes pop-ups on a left click. While
 * the left button is up, a mouse move stores the region under the cursor and shows the matching
 * cursor shape. A left press freezes that region, and further moves feed it to resized(), whose
 * rectangle goes to the top-level window. The geometry sits in two static functions that work on
 * plain global coordinates and touch no widget state.
 */
#include "CentralWidget.h"

#include "ObsManager.h"
#include "mainwindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace {

Qt::CursorShape cursorFor(CentralWidget::Region region)
{
    switch (region) {
    case CentralWidget::TopLeft:
    case CentralWidget::BottomRight:
        return Qt::SizeFDiagCursor;
    case CentralWidget::BottomLeft:
    case CentralWidget::TopRight:
        return Qt::SizeBDiagCursor;
    case CentralWidget::Left:
    case CentralWidget::Right:
        return Qt::SizeHorCursor;
    case CentralWidget::Top:
    case CentralWidget::Bottom:
        return Qt::SizeVerCursor;
    case CentralWidget::None:
        break;
    }
    return Qt::ArrowCursor;
}

} // namespace

CentralWidget::CentralWidget(QWidget*)
    : QWidget(nullptr)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

// QRect edges are inclusive: a window that starts at 0 and is 100 wide has right() 99, so x 0 and
// 1 count as left, 98 and 99 as right.
CentralWidget::Region CentralWidget::regionAt(const QRect& window, const QPoint& cursor)
{
    const int l = window.left(), t = window.top(), r = window.right(), b = window.bottom();
    const int x = cursor.x(), y = cursor.y();
    const bool left = l <= x && x <= l + 1;
    const bool right = r - 1 <= x && x <= r;
    const bool top = t <= y && y <= t + 1;
    const bool bottom = b - 1 <= y && y <= b;
    // Corners first, so the pixel where two edges meet resizes both.
    if (left && top)
        return TopLeft;
    if (right && bottom)
        return BottomRight;
    if (left && bottom)
        return BottomLeft;
    if (right && top)
        return TopRight;
    if (left)
        return Left;
    if (right)
        return Right;
    if (top)
        return Top;
    if (bottom)
        return Bottom;
    return None;
}

QRect CentralWidget::resized(const QRect& window, Region region, const QPoint& cursor, const QSize& minimum)
{
    QRect rect = window;
    const int x = cursor.x(), y = cursor.y();
    const bool movesLeft = region == Left || region == TopLeft || region == BottomLeft;
    const bool movesTop = region == Top || region == TopLeft || region == TopRight;
    const bool movesRight = region == Right || region == TopRight || region == BottomRight;
    const bool movesBottom = region == Bottom || region == BottomLeft || region == BottomRight;
    // Moving the left edge leaves the right one in place. With right() 999 and a minimum of 400, x
    // 598 is taken (401 > 400) but x 599 is not, and the edge then stays where it was. The top
    // edge follows the same rule.
    if (movesLeft && window.right() - x > minimum.width())
        rect.setLeft(x);
    if (movesTop && window.bottom() - y > minimum.height())
        rect.setTop(y);
    if (movesRight)
        rect.setWidth(x - window.left());
    if (movesBottom)
        rect.setHeight(y - window.top());
    return rect;
}

void CentralWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressed = true;
        if (mainwindow* window = ObsManager::currentMainWindow()) {
            window->hideVolumeSliders();
            if (window->sourcePopShown)
                window->SetSourcePopVisible(false);
        }
    }
    QWidget::mousePressEvent(event);
}

void CentralWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressed) {
        pressed = false;
        if (resizeRegion != None)
            setCursor(Qt::ArrowCursor);
    }
    QWidget::mouseReleaseEvent(event);
}

void CentralWidget::mouseMoveEvent(QMouseEvent* event)
{
    QWidget* top = window();
    const QRect global(top->mapToGlobal(top->rect().topLeft()), top->mapToGlobal(top->rect().bottomRight()));
    // The region is looked up only while nothing is pressed, so a fast drag that leaves the narrow
    // ring goes on with the same edge.
    if (!pressed) {
        resizeRegion = regionAt(global, event->globalPos());
        setCursor(cursorFor(resizeRegion));
    } else if (resizeRegion != None) {
        top->setGeometry(resized(global, resizeRegion, event->globalPos(), minimumSize()));
    }
    QWidget::mouseMoveEvent(event);
}

// A QWidget subclass gets its style sheet background drawn only if its paintEvent asks the style
// for PE_Widget.
void CentralWidget::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
