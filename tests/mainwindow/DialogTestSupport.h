#pragma once

// What the dialog tests share: scripted answers for the file, colour and font
// choosers, the main window's scene, and small libobs look-ups.

#include "OBSDialog.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <obs.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class mainwindow;

namespace quorvel::test {

// Answers each chooser from its queue; an empty queue answers "cancelled".
class ScriptedChoosers : public DialogChoosers {
public:
    ScriptedChoosers() { setDialogChoosers(this); }
    ~ScriptedChoosers() override { setDialogChoosers(nullptr); }

    std::deque<QString> files;
    std::deque<QColor> colors;
    std::deque<QFont> fonts;
    QColor lastInitialColor;
    QString lastFolder;
    int asked = 0;

    QString openFileName(QWidget*, const QString&, const QString& folder, const QString&) override
    {
        lastFolder = folder;
        return next(files);
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return next(files); }
    QString existingDirectory(QWidget*, const QString&, const QString&) override { return next(files); }
    QColor color(const QColor& initial, QWidget*, const QString&, QColorDialog::ColorDialogOptions) override
    {
        lastInitialColor = initial;
        return next(colors);
    }
    bool font(QFont& chosen, const QFont*, QWidget*) override
    {
        ++asked;
        if (fonts.empty())
            return false;
        chosen = fonts.front();
        fonts.pop_front();
        return true;
    }

private:
    template <class T>
    T next(std::deque<T>& queue)
    {
        ++asked;
        if (queue.empty())
            return T();
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};

// The window's one scene; made known to the window when the collection
// left it without one.
OBSScene windowScene(mainwindow* window);
// Names of the scene's sources, top first.
std::vector<std::string> sceneSourceNames(obs_scene_t* scene);
// A source's own setting, read afresh.
std::string settingText(obs_source_t* source, const char* name);
long long settingInt(obs_source_t* source, const char* name);
// Writes a small PNG and returns its path.
std::string writePicture(const std::string& folder, const std::string& name, const QColor& color);

// How long a test waits for a dialog to show: long, since a loaded machine
// can take seconds to build one, and a dialog nobody answers hangs the case.
constexpr std::chrono::seconds kModalWait{60};

// Runs the action on the next message box once it shows, also when another
// modal dialog is open beneath it.
std::shared_ptr<bool> onNextMessageBox(std::function<void(QWidget* box)> action);
// The message box's text.
QString messageText(QWidget* box);

// A picture of the screen once the dialog is up and painted, for a person to
// look at; nothing checks it.
void screenshotOf(QWidget* dialog, const std::string& name);

// The dialog's widget of that name and class; a test failure when missing.
template <class T>
T* child(QWidget* dialog, const char* name)
{
    T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

inline void updateSource(void* source, obs_data_t* settings)
{
    obs_source_update(static_cast<obs_source_t*>(source), settings);
}

} // namespace quorvel::test
