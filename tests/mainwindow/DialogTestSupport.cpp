/*
 * Gives dialog tests a scene to work in, reads back what a dialog wrote to libobs sources, and
 * answers boxes whose modal loop holds up the test's own code. The scene found or made here is
 * also recorded in the window, so a dialog and its test look at the same one. A box's answer has
 * to be arranged before the call that opens it, because a timer delivers it from inside the box's
 * event loop. The settings readers return copies, so their results outlive the released libobs
 * data.
 */
#include "DialogTestSupport.h"

#include "LiveQTDisplay.h"
#include "mainwindow.h"

#include "GuiDriver.h"
#include "alertdialog.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <QListWidgetItem>

namespace quorvel::test {

OBSScene windowScene(mainwindow* window)
{
    if (OBSScene scene = singleSceneOf(window))
        return scene;
    OBSSourceAutoRelease channel = obs_get_output_source(0);
    OBSScene scene = obs_scene_from_source(channel);
    // Null when channel 0 is empty or holds a source that is not a scene.
    if (!scene) {
        OBSSceneAutoRelease created = obs_scene_create("DialogTestScene");
        obs_set_output_source(0, obs_scene_get_source(created));
        // Takes its own reference; the creation reference goes at the end of this block.
        scene = created.Get();
    }
    auto* item = new QListWidgetItem();
    item->setData(Qt::UserRole, QVariant::fromValue(scene));
    window->sceneItem = item;
    return scene;
}

std::vector<std::string> sceneSourceNames(obs_scene_t* scene)
{
    std::vector<std::string> names;
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* data) {
            // libobs walks from the bottom item up, so inserting in front puts the top first: A
            // below B gives B, A.
            static_cast<std::vector<std::string>*>(data)->insert(
                static_cast<std::vector<std::string>*>(data)->begin(),
                obs_source_get_name(obs_sceneitem_get_source(item)));
            return true;
        },
        &names);
    return names;
}

std::string settingText(obs_source_t* source, const char* name)
{
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    return obs_data_get_string(settings, name);
}

long long settingInt(obs_source_t* source, const char* name)
{
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    return obs_data_get_int(settings, name);
}

std::string writePicture(const std::string& folder, const std::string& name, const QColor& color)
{
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(color);
    const std::string path = folder + "/" + name;
    image.save(QString::fromStdString(path));
    return path;
}

std::shared_ptr<bool> onNextMessageBox(std::function<void(QWidget* box)> action)
{
    auto answered = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + kModalWait;
    QObject::connect(timer, &QTimer::timeout, [timer, answered, action, deadline] {
        // Past the deadline the polling ends and the flag stays false, which the test can check.
        if (std::chrono::steady_clock::now() > deadline) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        auto* box = qobject_cast<alertdialog*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            // Stopped before the action, so events handled during the action can't run it twice.
            timer->stop();
            timer->deleteLater();
            *answered = true;
            action(box);
        }
    });
    timer->start(20);
    return answered;
}

void screenshotOf(QWidget* dialog, const std::string& name)
{
    if (!QTest::qWaitForWindowExposed(dialog->window()))
        return;
    dialog->window()->repaint();
    QCoreApplication::processEvents();
    gui::screenshot(name);
}

QString messageText(QWidget* box)
{
    QString text;
    for (QLabel* label : box->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            text = label->text();
    return text;
}

} // namespace quorvel::test
