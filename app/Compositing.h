#pragma once

#include <QObject>
#include <QRegion>

class QImage;
class QWidget;

// X11 windows and compositing. Without a compositing manager the X server
// ignores the alpha of a translucent window: its clear pixels show black and
// its window opacity does nothing. Such windows then cut their shape to what
// they draw instead.

// Whether a compositing manager runs on the default screen (it owns the
// _NET_WM_CM_S<screen> selection). False when the platform is not X11.
bool isCompositingManagerRunning();

// Whether a window manager runs on the default screen: one that announces
// itself on the root window (_NET_SUPPORTING_WM_CHECK), as every current one
// does. False when the platform is not X11.
bool isWindowManagerRunning();

// Follows the compositing manager as it starts and stops. One per process,
// owned by the application object; GUI thread only.
class CompositingWatch : public QObject {
    Q_OBJECT

public:
    static CompositingWatch* instance();

    bool running() const { return running_; }

signals:
    void changed(bool running);

private:
    explicit CompositingWatch(QObject* parent);
    void recheck();

    class EventFilter;
    bool running_ = false;
};

// The top-level window never takes the pointer: clicks and wheel go to
// whatever lies below it, with or without a compositing manager.
void makeInputTransparent(QWidget* window);

// The pixels of the image whose alpha is above minAlpha.
QRegion opaqueRegion(const QImage& image, int minAlpha = 0);

// Sets a window's shape; an empty region hides the whole window, unlike
// QWidget::setMask, which takes an empty region as "no shape".
void setWindowShape(QWidget* window, const QRegion& shape);
// Gives the window back its whole rectangle.
void clearWindowShape(QWidget* window);

// A child widget laid over a native sibling window, such as the preview libobs
// draws into, which covers whatever the parent paints beneath it: the child
// gets a native window of its own, stacked above its siblings'. Call it each
// time before the child shows (or from its show event), as a sibling may
// have been stacked above it since.
void raiseAboveNativeSiblings(QWidget* child);

// A dialog without title bar on its own drawn panel: frameless, translucent
// background, kept in shape without a compositing manager (below).
void makeFramelessPanel(QWidget* dialog);

// How a panel is cut without a compositing manager: to the rectangle its
// panel paints fully opaque, with square corners (a large panel, whose
// rounded corners and soft edges would be cut into steps), or to the very
// pixels it paints fully opaque (a small panel with small corners).
enum class PanelCut { Square, AsPainted };

// For a frameless window with a translucent background drawn by its own
// panel (a picture with rounded corners and a soft shadow): with a
// compositing manager the window stays truly translucent; without one it is
// cut to its panel, so no black frame or steps show around the panel.
// Follows the window's size and the compositing manager starting or
// stopping. Calling it again does nothing.
void keepPanelShapeWithoutCompositor(QWidget* window, PanelCut cut = PanelCut::Square);
