// The preview of the real main window under the mouse, on the real libobs:
// a drag selects and moves a picture, a handle drag stretches it, a click on
// empty canvas deselects, and the selected picture shows its outline (green
// on a cropped side) in what the screen shows.

#include "EngineWindowFixture.h"
#include "GuiDriver.h"
#include "PreviewDisplay.h"
#include "TestSupport.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QImage>
#include <QListWidget>
#include <QMouseEvent>
#include <QApplication>

#include <obs.hpp>

#include <cmath>
#include <cstdlib>

using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSmallCanvas = "[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nOutputCType=1\n";

// Canvas point -> the preview widget's logical pixel.
QPoint onPreview(mainwindow* window, float x, float y)
{
    const float ratio = float(window->devicePixelRatio());
    return QPoint(int(std::lround((float(window->previewLeft) + x * window->previewZoom) / ratio)),
                  int(std::lround((float(window->previewTop) + y * window->previewZoom) / ratio)));
}

void click(QWidget* widget, const QPoint& at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

vec2 itemPos(obs_sceneitem_t* item)
{
    vec2 pos;
    obs_sceneitem_get_pos(item, &pos);
    return pos;
}

bool rowSelected(mainwindow* window)
{
    QListWidget* list = window->ui->sources;
    return list->count() == 1 && list->item(0)->isSelected();
}

// Whether a pixel of that colour lies within two pixels of the point: the
// outline is one pixel wide and its place rounds.
bool colourNear(const QImage& screen, const QPoint& at, bool (*matches)(QRgb))
{
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
            if (matches(screen.pixel(at + QPoint(dx, dy))))
                return true;
    return false;
}

bool red(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

bool green(QRgb pixel)
{
    return qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60;
}

} // namespace

TEST(PreviewMouseTest, DragSelectsMovesStretchesAndOutlinesAPicture)
{
    writeProfile(kSmallCanvas);
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    PreviewDisplay* preview = window->ui->preview;

    // A blue 160 x 90 picture at (100, 100), not selected.
    TempDir folder;
    const std::string picturePath = folder.path() + "/blue.png";
    QImage picture(160, 90, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, 200));
    ASSERT_TRUE(picture.save(QString::fromStdString(picturePath)));
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "file", picturePath.c_str());
    OBSSourceAutoRelease source = obs_source_create("image_source", "Picture", settings, nullptr);
    OBSSceneItem item = obs_scene_add(window->GetSingleScene(), source);
    ASSERT_TRUE(item);
    ASSERT_TRUE(gui::waitFor([&] {
        return obs_source_get_width(source) == 160 && preview->isVisible() && preview->GetDisplay() &&
               window->previewZoom > 0;
    }));
    vec2 start;
    vec2_set(&start, 100, 100);
    obs_sceneitem_set_pos(item, &start);
    obs_sceneitem_select(item, false);
    ASSERT_TRUE(gui::waitFor([&] { return !rowSelected(window); }));

    // Press on the unselected picture and drag: it is selected, in the list
    // too, and moved in the same drag.
    gui::drag(preview, onPreview(window, 180, 145), onPreview(window, 380, 195));
    EXPECT_TRUE(obs_sceneitem_selected(item));
    EXPECT_TRUE(gui::waitFor([&] { return rowSelected(window); }));
    const vec2 moved = itemPos(item);
    EXPECT_NEAR(moved.x, 300, 1);
    EXPECT_NEAR(moved.y, 150, 1);

    // The bottom-right handle dragged 80 canvas pixels right: the picture
    // grows by half and keeps its ratio.
    gui::drag(preview, onPreview(window, moved.x + 160, moved.y + 90), onPreview(window, moved.x + 240, moved.y + 90));
    vec2 scale;
    obs_sceneitem_get_scale(item, &scale);
    EXPECT_NEAR(scale.x, 1.5, 0.02);
    EXPECT_NEAR(scale.y, scale.x, 0.02);
    EXPECT_NEAR(itemPos(item).x, moved.x, 1) << "the anchor corner stays";

    // A click on empty canvas deselects it; a click on it selects it again.
    click(preview, onPreview(window, 20, 20));
    EXPECT_FALSE(obs_sceneitem_selected(item));
    EXPECT_TRUE(gui::waitFor([&] { return !rowSelected(window); }));
    click(preview, onPreview(window, moved.x + 40, moved.y + 40));
    EXPECT_TRUE(obs_sceneitem_selected(item));

    // What the user sees: a red outline round the selected picture, its
    // left edge green once that side is cropped.
    const auto edgeOnScreen = [&](float x, float y) { return preview->mapToGlobal(onPreview(window, x, y)); };
    const vec2 at = itemPos(item);
    const std::string shot = folder.path() + "/preview.png";
    QImage screen;
    const auto shows = [&](const QPoint& point, bool (*matches)(QRgb)) {
        return gui::waitFor([&] {
            return takeScreenshot(shot) && screen.load(QString::fromStdString(shot)) &&
                   colourNear(screen, point, matches);
        }, 20s);
    };
    EXPECT_TRUE(shows(edgeOnScreen(at.x, at.y + 60), red)) << "left edge";
    EXPECT_TRUE(shows(edgeOnScreen(at.x + 120, at.y), red)) << "top edge";
    if (const char* keep = std::getenv("QUORVEL_KEEP_PREVIEW_SHOT"))
        screen.save(QString::fromUtf8(keep));

    obs_sceneitem_crop crop = {20, 0, 0, 0};
    obs_sceneitem_set_crop(item, &crop);
    EXPECT_TRUE(shows(edgeOnScreen(at.x, at.y + 60), green)) << "cropped left edge";
    EXPECT_TRUE(shows(edgeOnScreen(at.x + 120, at.y), red)) << "uncropped top edge";
}
