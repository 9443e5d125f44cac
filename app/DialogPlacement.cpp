#include "DialogPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Where the window really is on the screen. Qt's own idea of a frameless
// window's position can stay at the origin after a window manager has framed
// it, so X is asked where it is.
QRect windowOnScreen(const QWidget* window)
{
    QRect rect = window->geometry();
    if (QX11Info::isPlatformX11() && window->internalWinId()) {
        xcb_connection_t* connection = QX11Info::connection();
        const auto cookie = xcb_translate_coordinates(connection, xcb_window_t(window->internalWinId()),
                                                      xcb_window_t(QX11Info::appRootWindow()), 0, 0);
        if (auto* reply = xcb_translate_coordinates_reply(connection, cookie, nullptr)) {
            rect.moveTopLeft(QPoint(reply->dst_x, reply->dst_y));
            std::free(reply);
        }
    }
    return rect;
}

// The dialog's place: its centre on the parent window's centre, kept on the
// screen that holds that point.
QPoint centredPlace(const QWidget* dialog)
{
    const QWidget* parent = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    QScreen* screen = nullptr;
    QPoint centre;
    if (parent && parent->isVisible()) {
        // The window's own rectangle: the frame a window manager reports for
        // a frameless window can be a pixel at the origin.
        centre = windowOnScreen(parent).center();
        screen = QGuiApplication::screenAt(centre);
    }
    if (!screen) {
        screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return dialog->pos();
        centre = screen->availableGeometry().center();
    }
    const QRect room = screen->availableGeometry();
    const QSize size = dialog->size();
    QPoint place(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
    place.setX(std::max(room.left(), std::min(place.x(), room.right() + 1 - size.width())));
    place.setY(std::max(room.top(), std::min(place.y(), room.bottom() + 1 - size.height())));
    return place;
}

class DialogPlacer : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Show comes before the window maps. A position set by move() is one
        // Qt states to the window manager; a dialog its owner placed itself
        // keeps that place.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog && dialog->isWindow() && !dialog->testAttribute(Qt::WA_Moved))
                dialog->move(centredPlace(dialog));
        }
        return false;
    }
};

} // namespace

void centreDialogsOnTheirParents(QApplication* app)
{
    app->installEventFilter(new DialogPlacer(app));
}
