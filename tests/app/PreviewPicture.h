#pragma once

// A picture item for the preview tests: a blue 160 x 90 PNG written into
// `folder`, added to the window's scene at (x, y) once libobs knows its
// size. The scene selects a new item alone.

#include "EngineWindowFixture.h"
#include "GuiDriver.h"
#include "PreviewDisplay.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QColor>
#include <QImage>
#include <QPoint>

#include <obs.hpp>

#include <cmath>
#include <string>

inline OBSSceneItem addPicture(mainwindow* window, const std::string& folder, const char* name, float x, float y)
{
    const std::string path = folder + "/" + name + ".png";
    QImage picture(160, 90, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, 200));
    if (!picture.save(QString::fromStdString(path)))
        return nullptr;
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "file", path.c_str());
    OBSSourceAutoRelease source = obs_source_create("image_source", name, settings, nullptr);
    OBSSceneItem item = obs_scene_add(window->GetSingleScene(), source);
    if (!quorvel::test::gui::waitFor([&] { return obs_source_get_width(source) == 160; }))
        return nullptr;
    vec2 pos;
    vec2_set(&pos, x, y);
    obs_sceneitem_set_pos(item, &pos);
    return item;
}

// Canvas point -> the preview widget's logical pixel.
inline QPoint onPreview(mainwindow* window, float x, float y)
{
    const float ratio = float(window->devicePixelRatioF());
    return QPoint(int(std::lround((float(window->previewLeft) + x * window->previewZoom) / ratio)),
                  int(std::lround((float(window->previewTop) + y * window->previewZoom) / ratio)));
}

// libobs applies a new position or size to an item's box at its next video
// tick; the mouse hits what the box says, so a test waits for the box first.
inline bool boxIs(obs_sceneitem_t* item, float x, float y, float cx, float cy)
{
    return quorvel::test::gui::waitFor([&] {
        matrix4 box;
        obs_sceneitem_get_box_transform(item, &box);
        return std::fabs(box.t.x - x) < 0.5f && std::fabs(box.t.y - y) < 0.5f && std::fabs(box.x.x - cx) < 0.5f &&
               std::fabs(box.y.y - cy) < 0.5f;
    });
}

// The main window on the profile's canvas with one picture at (x, y),
// selected, and the preview ready for the mouse (drawn, its zoom known);
// null when it did not come up.
inline mainwindow* openWithPicture(const std::string& profile, const std::string& folder, const char* name, float x,
                                   float y, OBSSceneItem& item)
{
    quorvel::test::writeProfile(profile);
    mainwindow* window = quorvel::test::openMainWindowWithEngine();
    if (!window)
        return nullptr;
    item = addPicture(window, folder, name, x, y);
    PreviewDisplay* preview = window->ui->preview;
    const bool ready = item && quorvel::test::gui::waitFor([&] {
        return preview->isVisible() && preview->GetDisplay() && window->previewZoom > 0;
    });
    return ready ? window : nullptr;
}
