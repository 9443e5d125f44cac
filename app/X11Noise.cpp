/*
 * Watches Qt's native XCB events and consumes two kinds: bad-window errors from
 * TranslateCoordinates on ids outside this client's range, and client messages of one KDE type.
 * What tells them apart, the id range and the message's atom, is fetched once at construction, so
 * filtering an event needs no trip to the server.
 */
#include "X11Noise.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    // Waits for the server's answer. The 0 asks it to create the atom if it doesn't exist yet, so
    // the value also matches a window manager started later.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

class HarmlessX11NoiseFilter : public QObject, public QAbstractNativeEventFilter {
public:
    HarmlessX11NoiseFilter(QCoreApplication* app, xcb_connection_t* connection)
        : QObject(app)
        , idBase(xcb_get_setup(connection)->resource_id_base)
        , idMask(xcb_get_setup(connection)->resource_id_mask)
        , kdeChangeState(internAtom(connection, "_KDE_WM_CHANGE_STATE"))
    {
        app->installNativeEventFilter(this);
    }

    ~HarmlessX11NoiseFilter() override
    {
        if (auto* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent through SendEvent; without the mask a sent client message
        // would read as 161 instead of 33 and miss its case.
        switch (event->response_type & 0x7f) {
        case 0: {
            const auto* error = static_cast<const xcb_generic_error_t*>(message);
            return error->error_code == XCB_WINDOW && error->major_code == XCB_TRANSLATE_COORDINATES
                && !ours(error->resource_id);
        }
        case XCB_CLIENT_MESSAGE:
            // If interning failed, client messages all go on to Qt.
            return kdeChangeState != XCB_ATOM_NONE
                && static_cast<const xcb_client_message_event_t*>(message)->type == kdeChangeState;
        default:
            return false;
        }
    }

private:
    // Every resource a client creates carries the base the server gave it.
    bool ours(uint32_t id) const { return (id & ~idMask) == idBase; }

    const uint32_t idBase;
    const uint32_t idMask;
    const xcb_atom_t kdeChangeState;
};

} // namespace

void dropHarmlessX11Noise(QCoreApplication* app)
{
    if (!QX11Info::isPlatformX11() || !QX11Info::connection())
        return;
    new HarmlessX11NoiseFilter(app, QX11Info::connection());
}
