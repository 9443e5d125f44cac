/*
 * Drives the test's own widgets in two ways. The widget helpers hand synthesised events straight
 * to a widget, while the screen helpers go through the X server, by xdotool and xcb queries, and
 * so depend on how windows are stacked. Waiting runs the Qt event loop, and onNextModal lives on
 * that loop too: it has to be called before the call that opens the dialog, since that one blocks
 * in the dialog's own loop.
 */
#include "GuiDriver.h"

#include "TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QX11Info>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include <xcb/xcb.h>

namespace quorvel::test::gui {

QWidget* findChild(QWidget* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    // QObject::findChild searches only below root, so a window that bears the name itself has to
    // be matched here.
    if (root->objectName() == objectName)
        return root;
    return root->findChild<QWidget*>(objectName);
}

QWidget* findWidget(const QString& objectName)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (QWidget* found = findChild(top, objectName))
            return found;
    }
    return nullptr;
}

void click(QWidget* widget)
{
    // A null widget is passed over, so a click by a name that nothing bears does nothing.
    if (widget)
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void click(const QString& objectName)
{
    click(findWidget(objectName));
}

void typeText(QWidget* widget, const QString& text)
{
    QTest::keyClicks(widget, text);
}

void pressKey(QWidget* widget, Qt::Key key)
{
    QTest::keyClick(widget, key);
}

void drag(QWidget* widget, const QPoint& from, const QPoint& to)
{
    QMouseEvent press(QEvent::MouseButtonPress, from, widget->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // No button changes during the move, so button is NoButton while buttons still carries the
    // left one; that makes it a drag.
    QMouseEvent move(QEvent::MouseMove, to, widget->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, widget->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(condition, int(timeout.count()));
}

std::shared_ptr<bool> onNextModal(std::function<void(QWidget* dialog)> action, std::chrono::milliseconds timeout)
{
    // Shared by the caller and the timer, so it outlives whichever lets go first. It turns true
    // when a dialog is met, before the action runs and whatever the action then does.
    auto answered = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QObject::connect(timer, &QTimer::timeout, [timer, answered, action, deadline] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            // Stopped before the action runs: the action may spin an event loop of its own, where
            // another tick would run it a second time.
            timer->stop();
            timer->deleteLater();
            *answered = true;
            action(modal);
        } else if (std::chrono::steady_clock::now() > deadline) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
    return answered;
}

std::shared_ptr<bool> answerNextModal(const QString& buttonName, std::chrono::milliseconds timeout)
{
    return onNextModal([buttonName](QWidget* dialog) { click(findChild(dialog, buttonName)); }, timeout);
}

bool clickOnScreen(const QPoint& global)
{
    return runCommand({"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y()), "click",
                       "1"})
        == 0;
}

namespace {

xcb_window_t topOf(xcb_window_t window)
{
    xcb_connection_t* connection = QX11Info::connection();
    // Climbs parent by parent: for a client inside a frame, the first query yields the frame, the
    // second finds the root as its parent and returns the frame.
    for (int depth = 0; depth < 16; ++depth) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &free);
        if (!tree)
            return XCB_WINDOW_NONE;
        if (tree->parent == QX11Info::appRootWindow())
            return window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

// The child of the root window that the X server gives a click at that point
// of the screen to; none when the root window itself would take it.
xcb_window_t takesClickAt(const QPoint& global)
{
    xcb_connection_t* connection = QX11Info::connection();
    const xcb_window_t root = QX11Info::appRootWindow();
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> reply(
        xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, root, root, int16_t(global.x()), int16_t(global.y())),
            nullptr),
        &free);
    return reply ? reply->child : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

unsigned topLevelOf(QWidget* window)
{
    return topOf(xcb_window_t(window->winId()));
}

::testing::AssertionResult clickWouldReach(QWidget* window, const QPoint& global)
{
    // Kept outside the lambda so that the failure message has the window found at the last try.
    xcb_window_t there = XCB_WINDOW_NONE;
    if (waitFor([&] { return (there = takesClickAt(global)) == topLevelOf(window); }, 20s))
        return ::testing::AssertionSuccess();
    std::ostringstream why;
    why << "a click at " << global.x() << "," << global.y() << " would land in window 0x" << std::hex << there
        << ", not in " << window->objectName().toStdString() << " (0x" << topLevelOf(window) << ")";
    return ::testing::AssertionFailure() << why.str();
}

double shownShare(QWidget* widget)
{
    const QImage drawn = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    const QImage seen = QGuiApplication::primaryScreen()
                            ->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    if (drawn.size() != seen.size() || drawn.isNull())
        return 0;
    int painted = 0, same = 0;
    // Takes every row but only the middle third of the columns: at width 300, x runs from 100 to
    // 199.
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = drawn.width() / 3; x < drawn.width() - drawn.width() / 3; ++x) {
            const QRgb a = drawn.pixel(x, y), b = seen.pixel(x, y);
            if (qAlpha(a) != 255)
                continue;
            ++painted;
            // The three channel differences are summed: 7 in each makes 21 and counts as the same,
            // 8 in each makes 24 and does not.
            same += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 24;
        }
    return painted ? double(same) / double(painted) : 0;
}

std::string screenshot(const std::string& name)
{
    const std::string folder = buildDir() + "/tests/screenshots";
    // Makes missing parents too and leaves an existing folder as it is.
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name + ".png";
    return takeScreenshot(path) ? path : std::string();
}

} // namespace quorvel::test::gui
