#include "Compositing.h"

#include <QAbstractNativeEventFilter>
#include <QBitmap>
#include <QCoreApplication>
#include <QEvent>
#include <QPixmap>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QVector>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <memory>

namespace {

// Shape kinds of the X Shape extension, as XFixes takes them.
constexpr uint8_t kShapeBounding = 0;
constexpr uint8_t kShapeInput = 2;

xcb_connection_t* x11Connection()
{
    return QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
}

xcb_atom_t compositingSelection(xcb_connection_t* connection)
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(QX11Info::appScreen());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr),
        &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool xfixesPresent(xcb_connection_t* connection)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!extension || !extension->present)
        return false;
    // A client must announce the version it speaks before its first request.
    free(xcb_xfixes_query_version_reply(
        connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
    return true;
}

// Sets one kind of a window's shape to the region; a null region pointer
// takes the shape back to the whole window.
void setShape(QWidget* window, uint8_t kind, const QRegion* region)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !xfixesPresent(connection))
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (!region) {
        xcb_xfixes_set_window_shape_region(connection, id, kind, 0, 0, XCB_XFIXES_REGION_NONE);
        xcb_flush(connection);
        return;
    }
    const qreal scale = window->devicePixelRatioF();
    QVector<xcb_rectangle_t> rectangles;
    rectangles.reserve(region->rectCount());
    for (const QRect& r : *region) {
        rectangles.append({static_cast<int16_t>(r.x() * scale), static_cast<int16_t>(r.y() * scale),
                           static_cast<uint16_t>(r.width() * scale), static_cast<uint16_t>(r.height() * scale)});
    }
    const xcb_xfixes_region_t shape = xcb_generate_id(connection);
    xcb_xfixes_create_region(connection, shape, rectangles.size(), rectangles.constData());
    xcb_xfixes_set_window_shape_region(connection, id, kind, 0, 0, shape);
    xcb_xfixes_destroy_region(connection, shape);
    xcb_flush(connection);
}

} // namespace

bool isCompositingManagerRunning()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    const xcb_atom_t selection = compositingSelection(connection);
    if (selection == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr), &free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool isWindowManagerRunning()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    static const char name[] = "_NET_SUPPORTING_WM_CHECK";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr), &free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    // The root names the manager's check window, which names itself; a
    // manager that has quit leaves the root's property behind, naming a
    // window that is gone.
    const auto checkWindow = [&](xcb_window_t window) -> xcb_window_t {
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_WINDOW, 0, 1), &error),
            &free);
        free(error);
        if (!reply || xcb_get_property_value_length(reply.get()) < int(sizeof(xcb_window_t)))
            return XCB_WINDOW_NONE;
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    };
    const xcb_window_t check = checkWindow(QX11Info::appRootWindow());
    return check != XCB_WINDOW_NONE && checkWindow(check) == check;
}

// The X server tells XFixes clients when the selection changes hands, so a
// manager that starts or quits is noticed at once, without polling.
class CompositingWatch::EventFilter : public QAbstractNativeEventFilter {
public:
    explicit EventFilter(CompositingWatch* watch)
        : watch(watch)
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (notifyEvent < 0 || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == notifyEvent
            && reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event)->selection == selection)
            watch->recheck();
        return false;
    }

    CompositingWatch* watch;
    int notifyEvent = -1;
    xcb_atom_t selection = XCB_ATOM_NONE;
};

CompositingWatch* CompositingWatch::instance()
{
    static QPointer<CompositingWatch> watch;
    if (!watch)
        watch = new CompositingWatch(QCoreApplication::instance());
    return watch;
}

CompositingWatch::CompositingWatch(QObject* parent)
    : QObject(parent)
    , running_(isCompositingManagerRunning())
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !xfixesPresent(connection))
        return;
    auto filter = std::make_shared<EventFilter>(this);
    filter->selection = compositingSelection(connection);
    filter->notifyEvent = xcb_get_extension_data(connection, &xcb_xfixes_id)->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    xcb_xfixes_select_selection_input(connection, QX11Info::appRootWindow(), filter->selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(filter.get());
    // The filter goes with the watch. The application object deletes the
    // watch, its child, once it is no longer the instance; the filter's own
    // destructor then leaves the dispatcher.
    connect(this, &QObject::destroyed, [filter] {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(filter.get());
    });
}

void CompositingWatch::recheck()
{
    const bool now = isCompositingManagerRunning();
    if (now == running_)
        return;
    running_ = now;
    emit changed(now);
}

void makeInputTransparent(QWidget* window)
{
    window->setWindowFlag(Qt::WindowTransparentForInput);
    const QRegion nothing;
    setShape(window, kShapeInput, &nothing);
}

QRegion opaqueRegion(const QImage& image, int minAlpha)
{
    // Both 32-bit formats keep the alpha in the same place; the overlay's
    // items are drawn many times a second, so they are not converted.
    const bool direct =
        image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
    const QImage argb = direct ? image : image.convertToFormat(QImage::Format_ARGB32);
    QImage bits(argb.size(), QImage::Format_MonoLSB);
    bits.setColorCount(2);
    bits.setColor(0, qRgb(255, 255, 255));
    bits.setColor(1, qRgb(0, 0, 0));
    bits.fill(0);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* out = bits.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) > minAlpha)
                out[x >> 3] |= uchar(1 << (x & 7));
        }
    }
    return QRegion(QBitmap::fromImage(bits));
}

void setWindowShape(QWidget* window, const QRegion& shape)
{
    setShape(window, kShapeBounding, &shape);
}

void clearWindowShape(QWidget* window)
{
    setShape(window, kShapeBounding, nullptr);
}

namespace {

// Without a compositing manager the X server shows a translucent window's
// pixels without their alpha, so the window is cut to its panel: what a
// rendering of it on a transparent ground paints fully opaque (the soft
// edges and the shadow left out). A cut along a large panel's rounded
// corners or soft edges would leave steps, so its cut is a plain rectangle,
// and the corners inside it that the panel leaves clear are filled with the
// colour of the panel's edge beneath it.
class PanelShape : public QObject {
public:
    PanelShape(QWidget* window, PanelCut cut)
        : QObject(window)
        , window(window)
        , cut(cut)
    {
        setObjectName(QStringLiteral("quorvelPanelShape"));
        connect(CompositingWatch::instance(), &CompositingWatch::changed, this, [this] { apply(); });
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window)
            return false;
        switch (event->type()) {
        // Show comes before the window maps, so it never shows black for a
        // moment.
        case QEvent::Show:
        case QEvent::Resize:
            apply();
            break;
        // The window's own painting and its children's come after this.
        case QEvent::Paint:
            if (!panel.isEmpty() && !applying) {
                QPainter painter(window);
                painter.fillRect(panel, edgeColour);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void apply()
    {
        // Rendering the window sends it the resize it still has pending.
        if (applying)
            return;
        applying = true;
        if (CompositingWatch::instance()->running()) {
            panel = QRect();
            window->clearMask();
        } else {
            QImage picture = window->grab().toImage();
            if (picture.size() != window->size())
                picture = picture.scaled(window->size());
            const QRegion painted = opaqueRegion(picture, 254);
            if (cut == PanelCut::AsPainted) {
                window->setMask(painted);
            } else {
                panel = painted.boundingRect();
                if (!panel.isEmpty()) {
                    edgeColour = picture.pixelColor(panel.left(), panel.center().y());
                    edgeColour.setAlpha(255);
                }
                if (panel.isEmpty())
                    window->clearMask();
                else
                    window->setMask(panel);
                window->update();
            }
        }
        applying = false;
    }

    QWidget* window;
    const PanelCut cut;
    bool applying = false;
    // The square cut's rectangle.
    QRect panel;
    QColor edgeColour;
};

} // namespace

void raiseAboveNativeSiblings(QWidget* child)
{
    child->setAttribute(Qt::WA_NativeWindow);
    child->raise();
}

void makeFramelessPanel(QWidget* dialog)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    // Its panel picture is its only ground: a filled background would make
    // the whole window opaque, the picture's shadow drawn over black.
    dialog->setAutoFillBackground(false);
    keepPanelShapeWithoutCompositor(dialog);
}

void keepPanelShapeWithoutCompositor(QWidget* window, PanelCut cut)
{
    if (!window || window->findChild<QObject*>(QStringLiteral("quorvelPanelShape"), Qt::FindDirectChildrenOnly))
        return;
    new PanelShape(window, cut);
}
