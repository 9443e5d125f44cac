// Where dialogs open under a window manager: centred on the window they
// belong to, never where the window manager finds room; and that neither
// closing them nor the window manager's own messages leave a warning in the
// log.

#include "Compositing.h"
#include "OBSDialog.h"
#include "alertdialog.h"

#include "GuiDriver.h"
#include "TestSupport.h"

#include <QColorDialog>
#include <QDialog>
#include <QFont>
#include <QTest>
#include <QX11Info>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

#include <xcb/xcb.h>

using namespace quorvel::test::gui;

namespace {

std::string describe(const QRect& rect)
{
    std::ostringstream text;
    text << rect.width() << "x" << rect.height() << " at " << rect.x() << "," << rect.y();
    return text.str();
}

// Where the X server shows the window, as xwininfo reads it: Qt's own idea
// of a framed window's position is not what this test trusts.
QRect onScreen(const QWidget* window)
{
    std::string info;
    quorvel::test::runCommand({"xwininfo", "-id", std::to_string(window->winId())}, &info);
    const auto field = [&](const std::string& name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
    };
    return QRect(field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:"));
}

// Whether the window manager manages the window: it sets WM_STATE on each
// window once it has placed (and framed) it and mapped it. Only then is the
// place the window has the place it keeps.
bool managed(const QWidget* window, std::string& state)
{
    quorvel::test::runCommand({"xprop", "-id", std::to_string(window->winId()), "WM_STATE"}, &state);
    return state.find("window state: Normal") != std::string::npos;
}

// Waits for the window manager to take the window on; on a busy machine
// that may take longer than Qt's own wait for a window to be exposed.
::testing::AssertionResult waitManaged(QWidget* window)
{
    std::string state;
    if (!waitFor([&] { return managed(window, state); }, 30s))
        return ::testing::AssertionFailure() << "the window manager never took the window on: " << state;
    return ::testing::AssertionSuccess();
}

// Centred up to the rounding of odd sizes; the window manager's title bar of
// a framed dialog goes above the place the dialog asked for.
bool centredOn(const QWidget* dialog, const QWidget* parent)
{
    const QPoint offset = onScreen(dialog).center() - onScreen(parent).center();
    return std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2;
}

// Waits for the window manager to have taken the modal dialog on, then
// tells whether it sits centred on parent.
void expectCentred(QWidget* dialog, QWidget* parent, const std::string& what)
{
    ASSERT_TRUE(waitManaged(dialog)) << what;
    EXPECT_TRUE(centredOn(dialog, parent)) << what << ": " << describe(onScreen(dialog)) << " over "
                                           << describe(onScreen(parent));
}

// A frameless window standing in for the main window.
struct MainLike : QWidget {
    explicit MainLike(const QRect& geometry)
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setGeometry(geometry);
        show();
    }
};

struct Opening {
    const char* name;
    // Opens the dialog over the window; check runs while it is up.
    std::function<void(QWidget* window, const std::function<void(QWidget* dialog, QWidget* parent)>& check)> open;
};

const Opening kOpenings[] = {
    {"message box",
     [](QWidget* window, const auto& check) {
         alertdialog box(window);
         const auto answered = onNextModal([&](QWidget* dialog) {
             check(dialog, window);
             click(findChild(dialog, QStringLiteral("confirmButton")));
         });
         box.showMessage(QStringLiteral("更新已完成，请重启"), nullptr, false);
         EXPECT_TRUE(*answered);
     }},
    {"colour chooser",
     [](QWidget* window, const auto& check) {
         const auto answered = onNextModal([&](QWidget* dialog) {
             check(dialog, window);
             static_cast<QDialog*>(dialog)->reject();
         });
         dialogChoosers().color(Qt::white, window, QStringLiteral("设置颜色"), {});
         EXPECT_TRUE(*answered);
     }},
    {"font chooser of a source dialog",
     [](QWidget* window, const auto& check) {
         QDialog sourceDialog(window);
         sourceDialog.resize(527, 544);
         makeFramelessPanel(&sourceDialog);
         sourceDialog.show();
         check(&sourceDialog, window);
         const auto answered = onNextModal([&](QWidget* dialog) {
             check(dialog, &sourceDialog);
             static_cast<QDialog*>(dialog)->reject();
         });
         QFont chosen;
         dialogChoosers().font(chosen, nullptr, &sourceDialog);
         EXPECT_TRUE(*answered);
     }},
};

TEST(DialogPlacementTest, EveryDialogOpensCentredOnItsWindow)
{
    const QRect places[] = {QRect(100, 80, 722, 526), QRect(1100, 480, 722, 526)};
    for (const QRect& place : places) {
        MainLike window(place);
        ASSERT_TRUE(waitManaged(&window));
        ASSERT_EQ(onScreen(&window), place) << describe(onScreen(&window));
        for (const Opening& opening : kOpenings) {
            opening.open(&window, [&](QWidget* dialog, QWidget* parent) {
                expectCentred(dialog, parent, std::string(opening.name) + " over the window at " + describe(place));
            });
        }
    }
}

// Qt's warnings while it lives, on top of whatever handler was there.
class WarningLog {
public:
    WarningLog() { previous = qInstallMessageHandler(&WarningLog::record); }
    ~WarningLog()
    {
        qInstallMessageHandler(previous);
        std::lock_guard<std::mutex> hold(lock);
        lines.clear();
    }

    std::vector<std::string> linesWith(const std::string& text) const
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }

    bool mentions(uint32_t window) const { return !linesWith("resource id: " + std::to_string(window) + ",").empty(); }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            lines.push_back(text.toStdString());
        }
        if (previous)
            previous(type, context, text);
    }

    static inline std::mutex lock;
    static inline std::vector<std::string> lines;
    static inline QtMessageHandler previous = nullptr;
};

// Another client of the X server, as the window manager is.
class OtherClient {
public:
    OtherClient()
        : connection(xcb_connect(nullptr, nullptr))
    {
    }
    ~OtherClient() { xcb_disconnect(connection); }

    bool connected() const { return !xcb_connection_has_error(connection); }
    const xcb_screen_t* screen() const { return xcb_setup_roots_iterator(xcb_get_setup(connection)).data; }

    // Returns once the server has carried out every request sent so far.
    void sync() { free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    xcb_connection_t* const connection;
};

// A window of another client that is gone by the time it is asked about,
// as a window manager's frame is once the dialog it held has closed.
uint32_t vanishedForeignWindow()
{
    OtherClient other;
    if (!other.connected())
        return 0;
    const xcb_window_t window = xcb_generate_id(other.connection);
    xcb_create_window(other.connection, XCB_COPY_FROM_PARENT, window, other.screen()->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, other.screen()->root_visual, 0, nullptr);
    xcb_destroy_window(other.connection, window);
    other.sync();
    return window;
}

// Asks about a window id of our own that names no window, a fault of ours
// that must still be told, and waits for that error to be logged. Errors
// come back in the order of the requests, so every error of the requests
// before is in the log by then.
::testing::AssertionResult flushErrorsThroughOurOwn(const WarningLog& log)
{
    xcb_connection_t* connection = QX11Info::connection();
    const uint32_t missing = xcb_generate_id(connection);
    xcb_translate_coordinates_unchecked(connection, QX11Info::appRootWindow(), missing, 0, 0);
    xcb_flush(connection);
    if (!waitFor([&] { return log.mentions(missing); }))
        return ::testing::AssertionFailure() << "no error logged for our own missing window";
    return ::testing::AssertionSuccess();
}

TEST(DialogPlacementTest, ErrorsAboutVanishedWindowsOfOtherClientsAreDroppedOursAreNot)
{
    WarningLog log;
    const uint32_t foreign = vanishedForeignWindow();
    ASSERT_NE(foreign, 0u);
    xcb_translate_coordinates_unchecked(QX11Info::connection(), QX11Info::appRootWindow(), foreign, 0, 0);
    ASSERT_TRUE(flushErrorsThroughOurOwn(log));
    EXPECT_FALSE(log.mentions(foreign));
}

TEST(DialogPlacementTest, ClosingAModalDialogUnderThePointerLogsNoXError)
{
    WarningLog log;
    MainLike window(QRect(100, 80, 722, 526));
    ASSERT_TRUE(waitManaged(&window));
    // The window manager tears the closed dialog's frame down while Qt looks
    // for the window under the pointer; the race needs a few rounds to show.
    for (int round = 0; round < 8; ++round) {
        alertdialog box(&window);
        const auto answered = onNextModal([&](QWidget* dialog) {
            const auto taken = waitManaged(dialog);
            QWidget* confirm = findChild(dialog, QStringLiteral("confirmButton"));
            // Where X shows it: Qt's own idea of a framed window's place can lag.
            if (!taken || !confirm
                || !clickOnScreen(onScreen(dialog).topLeft() + confirm->mapTo(dialog, confirm->rect().center()))) {
                ADD_FAILURE() << "round " << round << ": could not click the confirm button " << taken;
                static_cast<QDialog*>(dialog)->reject();
            } else if (!waitFor([&] { return !dialog->isVisible(); }, 20s)) {
                // A click that went astray leaves the box up, and the test
                // would wait in its loop for good.
                ADD_FAILURE() << "round " << round << ": the click on the confirm button left the box open";
                static_cast<QDialog*>(dialog)->reject();
            }
        });
        box.showMessage(QStringLiteral("您正在直播，是否停止?"), nullptr, false);
        ASSERT_TRUE(*answered) << "round " << round;
    }
    ASSERT_TRUE(flushErrorsThroughOurOwn(log));
    const auto lines = log.linesWith("BadWindow");
    EXPECT_EQ(lines.size(), 1u) << "the first: " << lines.front();
}

TEST(DialogPlacementTest, AKdeStateMessageFromTheWindowManagerLogsNoWarning)
{
    WarningLog log;
    MainLike window(QRect(100, 80, 722, 526));
    ASSERT_TRUE(waitManaged(&window));
    OtherClient manager;
    ASSERT_TRUE(manager.connected());
    const char name[] = "_KDE_WM_CHANGE_STATE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        manager.connection, xcb_intern_atom(manager.connection, 0, sizeof name - 1, name), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window.winId());
    message.type = atom->atom;
    message.data.data32[0] = 1; // NormalState
    free(atom);
    xcb_send_event(manager.connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    manager.sync();
    // The message is queued for us before the error of anything we ask now.
    ASSERT_TRUE(flushErrorsThroughOurOwn(log));
    const auto lines = log.linesWith("client message");
    EXPECT_TRUE(lines.empty()) << lines.front();
}

} // namespace
