#pragma once

// Whether windows with an alpha channel are seen translucent. On X11 that
// takes a compositing manager; without one the X server shows such a window's
// transparent pixels black. Frameless translucent windows ask here and draw
// themselves accordingly.

#include <QObject>

class QWidget;

// Follows the owner of the _NET_WM_CM_S<screen> selection of the
// application's X screen: asked at the first use, then kept up to date as a
// compositing manager starts or stops. GUI thread only.
class CompositingWatch : public QObject {
    Q_OBJECT

public:
    static CompositingWatch* instance();

    bool isRunning() const { return running; }

signals:
    void runningChanged(bool running);

private:
    CompositingWatch();
    ~CompositingWatch() override;
    void recheck();

    class EventFilter;
    EventFilter* filter = nullptr;
    bool running = true;
};

// Whether a compositing manager runs now.
bool compositingManagerRunning();

// A dialog without title bar on its own drawn panel: frameless, translucent
// background, kept in shape without a compositing manager (below).
void makeFramelessPanel(QWidget* dialog);

// For a frameless window with a translucent background drawn by its own
// panel (a picture with rounded corners and a soft shadow): with a
// compositing manager the window stays truly translucent; without one it is
// cut to the pixels its panel paints fully opaque (a window mask), so no
// black frame shows around the panel. Follows the window's size and the
// compositing manager starting or stopping. Calling it again does nothing.
void keepPanelShapeWithoutCompositor(QWidget* window);
