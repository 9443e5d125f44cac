#pragma once

// Drives the program's widgets from inside a test: finds them by object
// name, clicks, types and answers modal dialogs (QTest-based, in-process).

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quorvel::test::gui {

using namespace std::chrono_literals;

// The visible-or-not widget of that object name under any top-level widget
// (the top-level ones included); the first one found, or null.
QWidget* findWidget(const QString& objectName);

template <class T>
T* find(const QString& objectName)
{
    return qobject_cast<T*>(findWidget(objectName));
}

// The widget of that name below root.
QWidget* findChild(QWidget* root, const QString& objectName);

// Left click in the middle of the widget.
void click(QWidget* widget);
void click(const QString& objectName);
void typeText(QWidget* widget, const QString& text);
void pressKey(QWidget* widget, Qt::Key key);

// A left-button drag from one point to another, in the widget's coordinates,
// with the button held during the move (QTest can't hold a button while
// moving).
void drag(QWidget* widget, const QPoint& from, const QPoint& to);

// A real click of the left button at a point of the screen (xdotool), to
// whatever window the X server finds there; true when xdotool ran.
bool clickOnScreen(const QPoint& global);

// The child of the root window that holds the window: its frame, under a
// manager that framed it; 0 when the window is not on the screen.
unsigned topLevelOf(QWidget* window);

// A manager maps, frames and stacks a window some time after the program
// shows it, and later still on a busy machine: a real click sent before
// then lands in whatever lay there. Waits until the X server would give a
// click at that point of the screen to the window, passing by windows whose
// input shape leaves the point out; the failure names the window there.
::testing::AssertionResult clickWouldReach(QWidget* window, const QPoint& global);

// The share of the widget's middle pixels (away from the edges, which blend
// with whatever lies beneath) that the screen shows as the widget draws
// them.
double shownShare(QWidget* widget);

// Processes events until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// Runs action on the next modal dialog, inside its modal loop, once it is
// shown. When none appears in time the returned flag stays false.
std::shared_ptr<bool> onNextModal(std::function<void(QWidget* dialog)> action,
                                  std::chrono::milliseconds timeout = 10s);

// Clicks the button of that name in the next modal dialog.
std::shared_ptr<bool> answerNextModal(const QString& buttonName, std::chrono::milliseconds timeout = 10s);

// Saves what the screen of DISPLAY shows under <build>/tests/screenshots and
// returns the path, or an empty string when it failed.
std::string screenshot(const std::string& name);

} // namespace quorvel::test::gui
