// The main window and the windows that lie over the desktop (the chat
// overlay, the statistics strip) under window managers and without one, with
// and without a compositing manager, driven by real clicks (xdotool): what
// lies beneath the overlay gets the clicks, the program's menus show above
// it, the max button fills the work area, and a handle drag crops where the
// manager takes Alt with a press for itself.

#include "BulletItem.h"
#include "BulletScreen.h"
#include "Compositing.h"
#include "DesktopUnderTest.h"
#include "EngineWindowFixture.h"
#include "GuiDriver.h"
#include "LiveArgs.h"
#include "OutputHandlers.h"
#include "PreviewDisplay.h"
#include "PreviewPicture.h"
#include "RtmpServer.h"
#include "TestSupport.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QX11Info>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace quorvel::test;
using quorvel::test::gui::waitFor;
using namespace std::chrono_literals;

namespace {

struct Desk {
    const char* manager; // empty: no window manager
    bool composited;
};

std::string deskName(const Desk& desk)
{
    return std::string(*desk.manager ? desk.manager : "NoManager") + (desk.composited ? "Composited" : "Plain");
}

void PrintTo(const Desk& desk, std::ostream* out)
{
    *out << deskName(desk);
}

// A small canvas keeps the live stream cheap; the strip shows while live.
constexpr const char* kSmallCanvas = "[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nFPSType=1\nFPSInt=15\n"
                                     "[Live]\nShowArgsOnDesktop=true\n";

// Where the window lies in the X server's stacking order, bottom first.
int stackingIndex(QWidget* window)
{
    xcb_connection_t* connection = QX11Info::connection();
    const xcb_window_t top = xcb_window_t(gui::topLevelOf(window));
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, QX11Info::appRootWindow()), nullptr), &free);
    if (!tree)
        return -1;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (children[i] == top)
            return i;
    }
    return -1;
}

// Whether a manager put a frame of its own around the window.
bool framed(QWidget* window)
{
    return xcb_window_t(gui::topLevelOf(window)) != xcb_window_t(window->winId());
}

QMenu* openMenu()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(window); menu && menu->isVisible())
            return menu;
    }
    return nullptr;
}

// A menu or a modal box runs an event loop of its own, inside which a wait of
// the test could never return. While the guard lives, any that opens is
// closed at once, and named for the failure message of whatever waited.
class ClosesWhatOpens {
public:
    ClosesWhatOpens()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* opened = openMenu();
            if (!opened)
                opened = QApplication::activeModalWidget();
            if (!opened)
                return;
            closed += " " + std::string(opened->metaObject()->className());
            if (auto* dialog = qobject_cast<QDialog*>(opened))
                dialog->reject();
            else
                opened->close();
        });
        timer.start(20);
    }

    // What was closed, or nothing.
    std::string closed;

private:
    QTimer timer;
};

class WindowManagerTest : public ::testing::TestWithParam<Desk> {
protected:
    void SetUp() override
    {
        const Desk& desk = GetParam();
        if (*desk.manager)
            manager = startWindowManager(desk.manager);
        ASSERT_EQ(isWindowManagerRunning(), *desk.manager != 0);
        if (desk.composited) {
            compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"});
            ASSERT_TRUE(waitFor([] { return CompositingWatch::instance()->running(); }, 20s))
                << "xcompmgr took no charge of the screen";
        }
    }

    std::string shot(const char* what) const { return "wm-" + deskName(GetParam()) + "-" + what; }

    // The window as the max button leaves it: the work area of its screen,
    // where the manager or the window itself has put it.
    mainwindow* openMaximised()
    {
        writeProfile(kSmallCanvas);
        mainwindow* window = openMainWindowWithEngine();
        if (!window)
            return nullptr;
        gui::click(window->ui->maxBtn);
        const QRect workArea = window->screen()->availableGeometry();
        EXPECT_TRUE(waitFor([&] { return window->geometry() == workArea; }, 10s))
            << "the window has " << window->geometry().width() << "x" << window->geometry().height() << " at "
            << window->geometry().x() << "," << window->geometry().y();
        return window;
    }

    // Every overlay window that shows is one no manager framed, and the
    // program's open menu lies above it on the screen.
    void expectMenuAboveOverlays(QMenu* menu, const std::vector<QWidget*>& overlays, const char* state)
    {
        for (QWidget* overlay : overlays) {
            if (!overlay->isVisible())
                continue;
            EXPECT_FALSE(framed(overlay)) << state << ": " << overlay->objectName().toStdString();
            EXPECT_TRUE(waitFor([&] { return stackingIndex(menu) > stackingIndex(overlay); }, 5s))
                << state << ": " << overlay->objectName().toStdString() << " lies over the menu";
        }
        double share = 0;
        waitFor([&] { return (share = gui::shownShare(menu)) >= 0.97; }, 5s);
        EXPECT_GE(share, 0.97) << state << ": the screen shows the menu as it draws itself";
    }

    // A real click on the avatar opens its menu, above the overlay. The menu
    // runs its own event loop until it closes: it is looked at from there.
    void clickAvatar(mainwindow* window, const std::vector<QWidget*>& overlays, const char* state)
    {
        bool seen = false;
        QTimer watch;
        watch.setInterval(50);
        // The menu runs a loop of its own, so the wait below can't end while
        // it is open: a menu never seen whole is closed here after a while.
        QElapsedTimer sinceClick;
        sinceClick.start();
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QMenu* menu = openMenu();
            if (!seen && menu && sinceClick.elapsed() > 20000) {
                gui::screenshot(shot(state) + "-menu-never-whole");
                menu->close();
                return;
            }
            if (seen || !menu || menu->visibleRegion().isEmpty())
                return;
            seen = true;
            watch.stop();
            expectMenuAboveOverlays(menu, overlays, state);
            gui::screenshot(shot(state) + "-menu");
            menu->close();
        });
        watch.start();
        QWidget* avatar = window->ui->leftTopButton;
        const QPoint at = avatar->mapToGlobal(avatar->rect().center());
        ASSERT_TRUE(gui::clickWouldReach(window, at)) << state;
        ASSERT_TRUE(gui::clickOnScreen(at));
        EXPECT_TRUE(waitFor([&] { return seen && !openMenu(); }, 20s))
            << state << ": the click on the avatar opened no menu";
        if (!seen)
            gui::screenshot(shot(state) + "-no-menu");
    }

    // Real clicks on the overlay's windows land in a window below them. A
    // click that went astray (into the main window beneath, say on the
    // avatar) must fail the test, not open a menu that stops it.
    void clickThrough(const std::vector<QPoint>& points, const char* state)
    {
        gui::ClickCountingDesktop below(QColor(48, 96, 192));
        below.setObjectName(QStringLiteral("the window below"));
        below.show();
        below.raise();
        ClosesWhatOpens guard;
        for (const QPoint& point : points) {
            ASSERT_TRUE(gui::clickWouldReach(&below, point)) << state;
            const int before = below.clicks;
            ASSERT_TRUE(gui::clickOnScreen(point));
            EXPECT_TRUE(waitFor([&] { return below.clicks > before; }, 5s))
                << state << ": the click at " << point.x() << "," << point.y() << " stayed in the overlay"
                << (guard.closed.empty() ? "" : "; it opened" + guard.closed);
        }
        gui::screenshot(shot(state) + "-below");
    }

    std::unique_ptr<ChildProcess> manager;
    std::unique_ptr<ChildProcess> compositor;
};

} // namespace

// Idle and live, the overlay's greeting, its chat lines and the statistics
// strip lie over the maximised main window's avatar and over other windows:
// the avatar's menu opens above them, and what lies below gets the clicks.
TEST_P(WindowManagerTest, OverlayLetsClicksThroughAndMenusAbove)
{
    mainwindow* window = openMaximised();
    ASSERT_NE(window, nullptr);
    BulletScreen* list = window->bulletScreen;
    ASSERT_NE(list, nullptr);
    list->showScreen();
    auto* greeting = gui::find<QLabel>(QStringLiteral("bulletWelcomeLabel"));
    ASSERT_NE(greeting, nullptr);
    ASSERT_TRUE(waitFor([&] { return greeting->isVisible() && list->isVisible(); }, 10s));
    const QRect avatar(window->ui->leftTopButton->mapToGlobal(QPoint()), window->ui->leftTopButton->size());
    ASSERT_TRUE(greeting->geometry().contains(avatar.center())) << "the greeting lies over the avatar";

    ASSERT_NO_FATAL_FAILURE(clickAvatar(window, {greeting, list}, "idle"));
    ASSERT_NO_FATAL_FAILURE(clickThrough({list->geometry().center(), greeting->geometry().center()}, "idle"));

    // Live: a stream to the local RTMP server, the strip with its figures
    // and a line of chat.
    RtmpServer rtmp;
    // No chat server runs here: the box that says so is declined. Any other
    // box (a push that failed on a busy machine) is answered too, so that the
    // checks below fail instead of the test waiting on the box forever.
    QTimer decline;
    QObject::connect(&decline, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        QWidget* cancel = gui::findChild(modal, QStringLiteral("cancelButton"));
        QWidget* answer = cancel && cancel->isVisible() ? cancel : gui::findChild(modal, QStringLiteral("confirmButton"));
        if (answer)
            gui::click(answer);
    });
    decline.start(100);
    window->UsePushUrl(rtmp.url() + "/wm");
    BasicOutputHandler& handler = *window->outputHandler;
    // The stream starts as the go-live workflow starts it.
    window->broadcast.request();
    window->broadcast.granted("1001");
    ASSERT_TRUE(handler.BeginStream(window->GetStreamService()));
    ASSERT_TRUE(waitFor([&] { return handler.StreamActive(); }, 30s));
    LiveArgs* strip = window->liveArgsStrip();
    ASSERT_NE(strip, nullptr);
    auto* duration = strip->findChild<QLabel*>(QStringLiteral("sessionTimeLabel"));
    ASSERT_TRUE(waitFor([&] { return strip->isVisible() && !duration->text().isEmpty(); }, 20s));
    ASSERT_TRUE(strip->geometry().intersects(avatar)) << "the strip lies over the avatar";
    // A line shows for a few seconds and its row then goes: the clicks get a
    // line of their own, which shows once it has slid in whole.
    const bool cut = !GetParam().composited;
    const auto showLine = [&](const QPointer<BulletItem>& before) {
        list->addBullet(QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"));
        QPointer<BulletItem> row;
        waitFor([&] {
            row = list->count() ? qobject_cast<BulletItem*>(list->itemWidget(list->item(list->count() - 1)))
                                : nullptr;
            return row && row != before && row->contentShown() && row->x() == 0
                && (!cut || !row->drawnShape().isEmpty());
        }, 15s);
        return row;
    };
    QPointer<BulletItem> row = showLine(nullptr);
    ASSERT_TRUE(row) << "no line of chat showed";

    ASSERT_NO_FATAL_FAILURE(clickAvatar(window, {greeting, list, strip}, "live"));
    row = showLine(row);
    ASSERT_TRUE(row) << "no second line of chat showed";
    // A pixel of the line's text: without a compositing manager the list is
    // cut to its text, so a click beside it would pass by the list anyway.
    const QPoint glyph = row->mapToGlobal(cut ? row->drawnShape().begin()->center() : row->rect().center());
    ASSERT_TRUE(list->geometry().contains(glyph));
    ASSERT_NO_FATAL_FAILURE(clickThrough({glyph, duration->mapToGlobal(duration->rect().center())}, "live"));

    handler.EndStream();
    EXPECT_TRUE(waitFor([&] { return !handler.Active(); }, 20s));
}

// The max button fills the screen's work area, above another program's
// window that lay over the main window, and gives the window its size back,
// with or without a manager to do it.
TEST_P(WindowManagerTest, MaxButtonFillsTheWorkAreaAndRestores)
{
    writeProfile(kSmallCanvas);
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitFor([&] { return window->geometry() != window->screen()->availableGeometry(); }, 5s));
    const QRect normal = window->geometry();
    QPushButton* button = window->ui->maxBtn;

    // Away from the max button, at the screen's bottom left.
    gui::ClickCountingDesktop other(QColor(48, 96, 192));
    other.setObjectName(QStringLiteral("another program's window"));
    const QRect screen = window->screen()->geometry();
    other.setGeometry(screen.left(), screen.bottom() - 300, 400, 300);
    other.show();
    other.raise();
    ASSERT_TRUE(waitFor([&] { return stackingIndex(&other) > stackingIndex(window); }, 5s));

    const auto clickButton = [&] {
        const QPoint at = button->mapToGlobal(button->rect().center());
        ASSERT_TRUE(gui::clickWouldReach(window, at));
        ASSERT_TRUE(gui::clickOnScreen(at));
    };

    ASSERT_NO_FATAL_FAILURE(clickButton());
    EXPECT_TRUE(waitFor([&] { return window->geometry() == window->screen()->availableGeometry(); }, 10s))
        << window->geometry().width() << "x" << window->geometry().height();
    EXPECT_TRUE(waitFor([&] { return stackingIndex(window) > stackingIndex(&other); }, 5s))
        << "the maximised window lies under another window";
    gui::screenshot(shot("maximised"));

    ASSERT_NO_FATAL_FAILURE(clickButton());
    EXPECT_TRUE(waitFor([&] { return window->geometry().size() == normal.size(); }, 10s))
        << window->geometry().width() << "x" << window->geometry().height();
}

INSTANTIATE_TEST_SUITE_P(Desks, WindowManagerTest,
                         ::testing::Values(Desk{"", false}, Desk{"", true}, Desk{"openbox", false},
                                           Desk{"openbox", true}, Desk{"icewm", false}, Desk{"icewm", true}),
                         [](const ::testing::TestParamInfo<Desk>& info) { return deskName(info.param); });

// Under openbox, which moves the window on a press with Alt held, a handle
// pressed first and Alt pressed during the drag crops: the left handle
// dragged 40 canvas pixels in crops 40 source pixels, and the rest of the
// picture keeps its place and size.
TEST(WindowManagerCropTest, AltPressedDuringTheDragCropsUnderOpenbox)
{
    const std::unique_ptr<ChildProcess> manager = startWindowManager("openbox");
    TempDir folder;
    OBSSceneItem item;
    mainwindow* window = openWithPicture(kSmallCanvas, folder.path(), "Picture", 100, 100, item);
    ASSERT_NE(window, nullptr);
    PreviewDisplay* preview = window->ui->preview;
    ASSERT_TRUE(obs_sceneitem_selected(item));
    ASSERT_TRUE(boxIs(item, 100, 100, 160, 90));
    const QPoint windowAt = window->geometry().topLeft();

    // Canvas point -> the screen.
    const auto onScreen = [&](float x, float y) { return preview->mapToGlobal(onPreview(window, x, y)); };
    const QPoint handle = onScreen(100, 145);
    const QPoint start = onScreen(110, 145);
    const QPoint end = onScreen(140, 145);
    const auto x = [](const QPoint& p) { return std::to_string(p.x()); };
    const auto y = [](const QPoint& p) { return std::to_string(p.y()); };
    ASSERT_TRUE(gui::clickWouldReach(window, handle));
    ASSERT_EQ(runCommand({"xdotool", "mousemove", "--sync", x(handle), y(handle), "mousedown", "1"}), 0);
    ASSERT_TRUE(waitFor([] { return QApplication::mouseButtons() & Qt::LeftButton; }, 5s));
    ASSERT_EQ(runCommand({"xdotool", "mousemove", "--sync", x(start), y(start), "keydown", "Alt_L"}), 0);
    ASSERT_TRUE(waitFor([] { return QApplication::queryKeyboardModifiers() & Qt::AltModifier; }, 5s));
    ASSERT_EQ(runCommand({"xdotool", "mousemove", "--sync", x(end), y(end)}), 0);
    obs_sceneitem_crop crop = {};
    EXPECT_TRUE(waitFor([&] {
        obs_sceneitem_get_crop(item, &crop);
        return crop.left >= 39;
    }, 5s));
    ASSERT_EQ(runCommand({"xdotool", "mouseup", "1", "keyup", "Alt_L"}), 0);
    ASSERT_TRUE(waitFor([] { return !(QApplication::mouseButtons() & Qt::LeftButton); }, 5s));

    obs_sceneitem_get_crop(item, &crop);
    EXPECT_NEAR(crop.left, 40, 1);
    EXPECT_EQ(crop.right, 0);
    vec2 scale;
    obs_sceneitem_get_scale(item, &scale);
    EXPECT_FLOAT_EQ(scale.x, 1.0f) << "a crop never stretches";
    vec2 pos;
    obs_sceneitem_get_pos(item, &pos);
    EXPECT_NEAR(pos.x, 140, 1);
    EXPECT_EQ(window->geometry().topLeft(), windowAt) << "the window manager moved the window";
}
