#pragma once

// Small readers of the main window's source list and of libobs's scene, for
// the scene, scene-file and audio tests.

#include "GuiDriver.h"
#include "Platform.h"
#include "VisibilityItemWidget.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTimer>

#include <obs.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

// The names the rows show, top row first.
inline std::vector<std::string> rowNames(mainwindow* window)
{
    std::vector<std::string> names;
    QListWidget* list = window->ui->sources;
    for (int i = 0; i < list->count(); ++i) {
        auto* row = qobject_cast<VisibilityItemWidget*>(list->itemWidget(list->item(i)));
        names.push_back(row ? row->nameLabel->text().toStdString() : "<no row widget>");
    }
    return names;
}

// The scene's source names, topmost first.
inline std::vector<std::string> sceneNames(obs_scene_t* scene)
{
    std::vector<std::string> names;
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* data) {
            auto* out = static_cast<std::vector<std::string>*>(data);
            out->insert(out->begin(), obs_source_get_name(obs_sceneitem_get_source(item)));
            return true;
        },
        &names);
    return names;
}

inline OBSSceneItem findItem(mainwindow* window, const char* name)
{
    return obs_scene_find_source(window->GetSingleScene(), name);
}

// Adds a new source of the given type to the window's scene, on this thread.
inline OBSSceneItem addSource(mainwindow* window, const char* typeId, const char* name, obs_data_t* settings = nullptr)
{
    OBSSourceAutoRelease source = obs_source_create(typeId, name, settings, nullptr);
    return obs_scene_add(window->GetSingleScene(), source);
}

inline std::string sceneFilePath()
{
    char path[512];
    if (userConfigPath(path, sizeof(path), "QuorvelCastrel/basic/scenes/Default.json") < 1)
        return {};
    return path;
}

// Answers the next message box with its confirm button and keeps its text.
struct MessageCatcher {
    std::shared_ptr<QString> text = std::make_shared<QString>();
    std::shared_ptr<bool> shown;

    MessageCatcher()
    {
        auto keep = text;
        shown = gui::onNextModal(
            [keep](QWidget* dialog) {
            if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("label")))
                *keep = label->text();
            if (QWidget* confirm = gui::findChild(dialog, QStringLiteral("confirmButton")))
                gui::click(confirm);
            },
            std::chrono::seconds(60));
    }
    bool waitShown() { return gui::waitFor([this] { return *shown; }); }
};

// Answers every message box while it lives and keeps their texts in order.
// The button (by object name) may depend on the text; the click comes from
// a call of its own, so that a box the click brings up finds the watch free
// to answer it.
class MessageLog {
public:
    explicit MessageLog(std::function<QString(const QString& text)> button =
                            [](const QString&) { return QStringLiteral("confirmButton"); })
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, button] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == last_)
                return;
            last_ = modal;
            auto* label = modal->findChild<QLabel*>(QStringLiteral("label"));
            const QString text = label ? label->text() : QString();
            texts.push_back(text.toStdString());
            if (QWidget* answer = gui::findChild(modal, button(text)))
                QTimer::singleShot(0, answer, [answer] { gui::click(answer); });
        });
        timer_.start(50);
    }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    std::vector<std::string> texts;

private:
    QTimer timer_;
    QPointer<QWidget> last_;
};

} // namespace quorvel::test
