#include "DesktopOverlay.h"

#include "Compositing.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVector>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

template <class T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
XReply<T> xReply(T* reply)
{
    return XReply<T>(reply, &std::free);
}

// The program's windows that an overlay must leave on top: its menus and
// other pop-ups, its tooltips and its dialogs.
bool staysAboveOverlays(const QWidget* window)
{
    switch (window->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::Dialog:
    case Qt::Sheet:
        return true;
    default:
        return false;
    }
}

// Keeps the overlays' place in the X server's stacking order. Nothing else
// stacks them: a window manager leaves override-redirect windows alone, and
// raising a frame or mapping a window may put it above them. The root
// window's substructure events tell of every such change, and each is
// answered by one look at the whole order.
class OverlayStacking : public QObject, public QAbstractNativeEventFilter {
public:
    static OverlayStacking* instance()
    {
        static QPointer<OverlayStacking> stacking;
        if (!stacking)
            stacking = new OverlayStacking(QCoreApplication::instance());
        return stacking;
    }

    void add(QWidget* window)
    {
        overlays.append(window);
        schedule();
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY:
            if (reinterpret_cast<const xcb_configure_notify_event_t*>(event)->event == root)
                schedule();
            break;
        case XCB_MAP_NOTIFY:
            if (reinterpret_cast<const xcb_map_notify_event_t*>(event)->event == root)
                schedule();
            break;
        default:
            break;
        }
        return false;
    }

private:
    explicit OverlayStacking(QObject* parent)
        : QObject(parent)
    {
        pending.setSingleShot(true);
        pending.setInterval(0);
        connect(&pending, &QTimer::timeout, this, &OverlayStacking::restack);
        if (!QX11Info::isPlatformX11())
            return;
        connection = QX11Info::connection();
        root = static_cast<xcb_window_t>(QX11Info::appRootWindow());
        // Qt listens on the root window too: its events are kept, ours added.
        auto attributes = xReply(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, root), nullptr));
        const uint32_t mask =
            (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    // The application object deletes its children once it is no longer
    // the instance; the filter's own destructor then leaves the dispatcher.
    ~OverlayStacking() override
    {
        if (connection && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    void schedule()
    {
        if (connection && !pending.isActive())
            pending.start();
    }

    // The child of the root window that holds the window: the window itself,
    // or the frame a window manager put around it.
    xcb_window_t topOf(xcb_window_t window) const
    {
        for (int depth = 0; depth < 16; ++depth) {
            auto tree = xReply(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
            if (!tree)
                return XCB_WINDOW_NONE;
            if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
                return window;
            window = tree->parent;
        }
        return XCB_WINDOW_NONE;
    }

    // A window may be gone by the time the request arrives: its error is
    // taken here, not left for Qt to report.
    void configure(xcb_window_t window, uint16_t mask, const uint32_t* values)
    {
        if (xcb_generic_error_t* error =
                xcb_request_check(connection, xcb_configure_window_checked(connection, window, mask, values)))
            std::free(error);
    }

    void restack()
    {
        QSet<xcb_window_t> shown;
        for (const QPointer<QWidget>& overlay : overlays) {
            if (overlay && overlay->isVisible() && overlay->internalWinId())
                shown.insert(static_cast<xcb_window_t>(overlay->internalWinId()));
        }
        overlays.removeAll(nullptr);
        if (shown.isEmpty())
            return;
        QSet<xcb_window_t> above;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->internalWinId() && staysAboveOverlays(window)
                && !shown.contains(static_cast<xcb_window_t>(window->internalWinId())))
                above.insert(topOf(static_cast<xcb_window_t>(window->internalWinId())));
        }

        auto tree = xReply(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        QVector<xcb_get_window_attributes_cookie_t> cookies(count);
        for (int i = 0; i < count; ++i)
            cookies[i] = xcb_get_window_attributes(connection, children[i]);
        // Per window, bottom to top: whether it shows, and whether a window
        // manager stacks it.
        QVector<bool> viewable(count), managed(count);
        for (int i = 0; i < count; ++i) {
            xcb_generic_error_t* error = nullptr;
            auto attributes = xReply(xcb_get_window_attributes_reply(connection, cookies[i], &error));
            std::free(error);
            viewable[i] = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            managed[i] = attributes && !attributes->override_redirect;
        }

        int lowestAbove = -1;
        for (int i = 0; i < count && lowestAbove < 0; ++i) {
            if (viewable[i] && above.contains(children[i]))
                lowestAbove = i;
        }
        const int ceiling = lowestAbove < 0 ? count : lowestAbove;
        for (int i = 0; i < count; ++i) {
            if (!viewable[i] || !shown.contains(children[i]))
                continue;
            // Out of place: above one of the program's menus or dialogs, or
            // below another program's window that a manager stacks.
            bool misplaced = i > ceiling;
            for (int j = i + 1; j < ceiling && !misplaced; ++j)
                misplaced = viewable[j] && managed[j] && !shown.contains(children[j]);
            if (!misplaced)
                continue;
            if (lowestAbove < 0) {
                const uint32_t values[] = {XCB_STACK_MODE_ABOVE};
                configure(children[i], XCB_CONFIG_WINDOW_STACK_MODE, values);
            } else {
                const uint32_t values[] = {children[lowestAbove], XCB_STACK_MODE_BELOW};
                configure(children[i], XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
            }
        }
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    QVector<QPointer<QWidget>> overlays;
    QTimer pending;
};

} // namespace

void makeDesktopOverlay(QWidget* window)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::WindowTransparentForInput);
    // Before its X window exists, which takes a visual with alpha from it.
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setFocusPolicy(Qt::NoFocus);
    makeInputTransparent(window);
    OverlayStacking::instance()->add(window);
}
