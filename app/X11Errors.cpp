/*
 * Filters Qt's native XCB events and swallows one X error: a bad-window answer to a
 * TranslateCoordinates request whose window id lies outside this client's own id range. The range
 * comes from the connection's setup, read once at installation. Returning true from the filter
 * ends the event there; false leaves it to Qt.
 */
#include "X11Errors.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QX11Info>

#include <xcb/xcb.h>

namespace {

class VanishedForeignWindowFilter : public QObject, public QAbstractNativeEventFilter {
public:
    VanishedForeignWindowFilter(QCoreApplication* app, const xcb_setup_t* setup)
        : QObject(app)
        , idBase(setup->resource_id_base)
        , idMask(setup->resource_id_mask)
    {
        app->installNativeEventFilter(this);
    }

    ~VanishedForeignWindowFilter() override
    {
        // Null when app is already destroying its children, this filter among them.
        if (auto* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (event->response_type != 0)
            return false;
        const auto* error = static_cast<const xcb_generic_error_t*>(message);
        return error->error_code == XCB_WINDOW && error->major_code == XCB_TRANSLATE_COORDINATES
            && !ours(error->resource_id);
    }

private:
    // Every resource a client creates carries the base the server gave it.
    bool ours(uint32_t id) const { return (id & ~idMask) == idBase; }

    // With base 0x4600000 and mask 0x1fffff, id 0x4600007 reduces to the base and is ours;
    // 0x2000007 reduces to 0x2000000 and is foreign.
    const uint32_t idBase;
    const uint32_t idMask;
};

} // namespace

void dropErrorsAboutVanishedForeignWindows(QCoreApplication* app)
{
    if (!QX11Info::isPlatformX11() || !QX11Info::connection())
        return;
    new VanishedForeignWindowFilter(app, xcb_get_setup(QX11Info::connection()));
}
