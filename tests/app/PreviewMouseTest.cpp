// The preview of the real main window under the mouse, on the real libobs:
// a drag selects and moves a picture, a handle drag stretches it, a click on
// empty canvas deselects, and the selected picture shows its outline (green
// on a cropped side) in what the screen shows.

#include "EngineWindowFixture.h"
#include "GuiDriver.h"
#include "PreviewDisplay.h"
#include "PreviewPicture.h"
#include "TestSupport.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QImage>
#include <QListWidget>
#include <QMouseEvent>
#include <QApplication>
#include <QTest>

#include <obs.hpp>

#include <cstdlib>

using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSmallCanvas = "[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nOutputCType=1\n";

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

// Holds a modifier key the way the keyboard does, so that the preview reads
// it from the application's key state while the mouse works.
struct HeldKey {
    QWidget* widget;
    Qt::Key key;
    Qt::KeyboardModifier modifier;
    HeldKey(QWidget* target, Qt::Key k, Qt::KeyboardModifier m) : widget(target), key(k), modifier(m)
    {
        QTest::keyPress(widget, key, modifier);
    }
    ~HeldKey() { QTest::keyRelease(widget, key, Qt::NoModifier); }
};

} // namespace

TEST(PreviewMouseTest, AltCropsCtrlTogglesAndAClickReachesTheItemBelow)
{
    TempDir folder;
    OBSSceneItem below;
    mainwindow* window = openWithPicture(kSmallCanvas, folder.path(), "Below", 100, 100, below);
    ASSERT_NE(window, nullptr);
    PreviewDisplay* preview = window->ui->preview;
    ASSERT_TRUE(obs_sceneitem_selected(below));
    ASSERT_TRUE(boxIs(below, 100, 100, 160, 90));

    // Alt at the press: the left handle dragged 40 canvas pixels in crops
    // 40 source pixels, and the rest of the picture keeps its place.
    {
        HeldKey alt(preview, Qt::Key_Alt, Qt::AltModifier);
        gui::drag(preview, onPreview(window, 100, 145), onPreview(window, 140, 145));
    }
    obs_sceneitem_crop crop;
    obs_sceneitem_get_crop(below, &crop);
    EXPECT_NEAR(crop.left, 40, 1);
    EXPECT_EQ(crop.right, 0);
    EXPECT_NEAR(itemPos(below).x, 140, 1);
    vec2 scale;
    obs_sceneitem_get_scale(below, &scale);
    EXPECT_FLOAT_EQ(scale.x, 1.0f) << "a crop never stretches";

    // Ctrl+click adds to the selection and takes away again.
    OBSSceneItem above = addPicture(window, folder.path(), "Above", 400, 100);
    ASSERT_TRUE(above);
    ASSERT_TRUE(gui::waitFor([&] { return obs_sceneitem_selected(above) && !obs_sceneitem_selected(below); }));
    // The drag lands within a canvas pixel of its mark, as the preview's
    // zoom rounds; the box follows whatever crop it made.
    ASSERT_TRUE(boxIs(below, itemPos(below).x, 100, 160.0f - float(crop.left), 90));
    {
        HeldKey ctrl(preview, Qt::Key_Control, Qt::ControlModifier);
        click(preview, onPreview(window, 160, 145));
        EXPECT_TRUE(obs_sceneitem_selected(below));
        EXPECT_TRUE(obs_sceneitem_selected(above));
        click(preview, onPreview(window, 160, 145));
        EXPECT_FALSE(obs_sceneitem_selected(below));
        EXPECT_TRUE(obs_sceneitem_selected(above));
    }

    // A plain click on the selected top picture where it covers the other
    // selects the covered one.
    vec2 over;
    vec2_set(&over, 140, 100);
    obs_sceneitem_set_pos(above, &over);
    ASSERT_TRUE(boxIs(above, 140, 100, 160, 90));
    click(preview, onPreview(window, 200, 145));
    EXPECT_TRUE(obs_sceneitem_selected(below));
    EXPECT_FALSE(obs_sceneitem_selected(above));
}

TEST(PreviewMouseTest, DragSelectsMovesStretchesAndOutlinesAPicture)
{
    writeProfile(kSmallCanvas);
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    PreviewDisplay* preview = window->ui->preview;

    // A blue 160 x 90 picture at (100, 100), not selected.
    TempDir folder;
    OBSSceneItem item = addPicture(window, folder.path(), "Picture", 100, 100);
    ASSERT_TRUE(item);
    ASSERT_TRUE(gui::waitFor([&] { return preview->isVisible() && preview->GetDisplay() && window->previewZoom > 0; }));
    obs_sceneitem_select(item, false);
    ASSERT_TRUE(gui::waitFor([&] { return !rowSelected(window); }));
    ASSERT_TRUE(boxIs(item, 100, 100, 160, 90));

    // Press on the unselected picture and drag: it is selected, in the list
    // too, and moved in the same drag.
    gui::drag(preview, onPreview(window, 180, 145), onPreview(window, 380, 195));
    EXPECT_TRUE(obs_sceneitem_selected(item));
    EXPECT_TRUE(gui::waitFor([&] { return rowSelected(window); }));
    const vec2 moved = itemPos(item);
    EXPECT_NEAR(moved.x, 300, 1);
    EXPECT_NEAR(moved.y, 150, 1);
    ASSERT_TRUE(boxIs(item, moved.x, moved.y, 160, 90));

    // The bottom-right handle dragged 80 canvas pixels right: the picture
    // grows by half and keeps its ratio.
    gui::drag(preview, onPreview(window, moved.x + 160, moved.y + 90), onPreview(window, moved.x + 240, moved.y + 90));
    vec2 scale;
    obs_sceneitem_get_scale(item, &scale);
    EXPECT_NEAR(scale.x, 1.5, 0.02);
    EXPECT_NEAR(scale.y, scale.x, 0.02);
    EXPECT_NEAR(itemPos(item).x, moved.x, 1) << "the anchor corner stays";
    ASSERT_TRUE(boxIs(item, moved.x, moved.y, 160 * scale.x, 90 * scale.y));

    // A click on empty canvas deselects it; a click on it selects it again.
    click(preview, onPreview(window, 20, 20));
    EXPECT_FALSE(obs_sceneitem_selected(item));
    EXPECT_TRUE(gui::waitFor([&] { return !rowSelected(window); }));
    click(preview, onPreview(window, moved.x + 40, moved.y + 40));
    EXPECT_TRUE(obs_sceneitem_selected(item));

    // What the user sees: a red outline round the selected picture, its
    // left edge green once that side is cropped.
    // The screenshot is in the screen's own pixels.
    const auto edgeOnScreen = [&](float x, float y) {
        const QPointF global = preview->mapToGlobal(onPreview(window, x, y));
        return (global * preview->devicePixelRatioF()).toPoint();
    };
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
