#include "Compositing.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QBitmap>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool selectionOwned(xcb_connection_t* connection, xcb_atom_t selection)
{
    if (selection == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
        &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

} // namespace

// Sees the X server's note that the selection changed hands; the notes come
// on Qt's own connection, before Qt handles them.
class CompositingWatch::EventFilter : public QAbstractNativeEventFilter {
public:
    EventFilter(CompositingWatch* watch, uint8_t notifyType, xcb_atom_t selection)
        : watch(watch), notifyType(notifyType), selection(selection)
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != notifyType)
            return false;
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection == selection)
            watch->recheck();
        return false;
    }

    CompositingWatch* watch;
    uint8_t notifyType;
    xcb_atom_t selection;
};

CompositingWatch* CompositingWatch::instance()
{
    static CompositingWatch* watch = new CompositingWatch;
    return watch;
}

CompositingWatch::CompositingWatch() : QObject(QCoreApplication::instance())
{
    // Other platforms (the off-screen one of the tests and the picture
    // generator) draw translucency themselves.
    if (!QX11Info::isPlatformX11())
        return;
    xcb_connection_t* connection = QX11Info::connection();
    const int screen = QX11Info::appScreen();
    const xcb_atom_t selection = internAtom(connection, "_NET_WM_CM_S" + QByteArray::number(screen));
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (selection != XCB_ATOM_NONE && xfixes && xfixes->present) {
        std::free(xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        xcb_xfixes_select_selection_input(connection, QX11Info::appRootWindow(screen), selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(connection);
        filter = new EventFilter(this, uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY), selection);
        QCoreApplication::instance()->installNativeEventFilter(filter);
    }
    running = selectionOwned(connection, selection);
}

CompositingWatch::~CompositingWatch()
{
    if (filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(filter);
    delete filter;
}

void CompositingWatch::recheck()
{
    const bool now = selectionOwned(QX11Info::connection(), filter->selection);
    if (now == running)
        return;
    running = now;
    emit runningChanged(running);
}

bool compositingManagerRunning()
{
    return CompositingWatch::instance()->isRunning();
}

namespace {

// The pixels the window paints fully opaque, taken from a rendering of the
// window on a transparent ground; the soft edges and the shadow are left out.
QRegion opaquePixels(QWidget* window)
{
    QImage picture = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (picture.size() != window->size())
        picture = picture.scaled(window->size());
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qAlpha(line[x]) == 255 ? qRgba(0, 0, 0, 255) : qRgba(0, 0, 0, 0);
    }
    return QRegion(QBitmap::fromImage(picture.createAlphaMask()));
}

class PanelShape : public QObject {
public:
    explicit PanelShape(QWidget* window) : QObject(window), window(window)
    {
        setObjectName(QStringLiteral("quorvelPanelShape"));
        connect(CompositingWatch::instance(), &CompositingWatch::runningChanged, this, [this] { apply(); });
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Before the window maps, so it never shows black for a moment.
        if (watched == window && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
            apply();
        return false;
    }

private:
    void apply()
    {
        // Rendering the window sends it the resize it still has pending.
        if (applying)
            return;
        applying = true;
        if (compositingManagerRunning())
            window->clearMask();
        else
            window->setMask(opaquePixels(window));
        applying = false;
    }

    QWidget* window;
    bool applying = false;
};

} // namespace

void makeFramelessPanel(QWidget* dialog)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    keepPanelShapeWithoutCompositor(dialog);
}

void keepPanelShapeWithoutCompositor(QWidget* window)
{
    if (!window || window->findChild<QObject*>(QStringLiteral("quorvelPanelShape"), Qt::FindDirectChildrenOnly))
        return;
    new PanelShape(window);
}
