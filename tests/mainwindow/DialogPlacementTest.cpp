// Where dialogs open under a window manager: centred on the window they
// belong to, never where the window manager finds room.

#include "Compositing.h"
#include "OBSDialog.h"
#include "alertdialog.h"

#include "GuiDriver.h"
#include "TestSupport.h"

#include <QColorDialog>
#include <QDialog>
#include <QFont>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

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

} // namespace
