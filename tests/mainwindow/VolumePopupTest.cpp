// The volume sliders pop up over the preview, and the status bar lies over its
// top, which libobs draws into a native window of its own: what the user sees
// there is the slider or the bar.

#include "Compositing.h"
#include "DialogTestSupport.h"
#include "EngineWindowFixture.h"

#include "GuiDriver.h"
#include "StatusBar.h"
#include "TestSupport.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// The main window on its preview page, with libobs drawing into the
// preview's own window; null when it did not come up.
mainwindow* openOnThePreviewPage()
{
    mainwindow* window = openMainWindowWithEngine();
    if (!window)
        return nullptr;
    window->ui->stackedWidget->setCurrentIndex(1);
    return gui::waitFor([&] { return window->ui->preview->isDrawing(); }, 20s) ? window : nullptr;
}

// Each volume slider with its button.
struct SliderRow {
    const char* name;
    QWidget* button;
    QSlider* slider;
};

std::vector<SliderRow> slidersOf(mainwindow* window)
{
    return {{"desktop sound", window->ui->audioBtn, window->desktopVolumeSlider},
            {"microphone", window->ui->mikeBtn, window->micVolumeSlider}};
}

TEST(VolumePopupTest, SlidersShowWholeAboveThePreview)
{
    mainwindow* window = openOnThePreviewPage();
    ASSERT_NE(window, nullptr);

    for (const SliderRow& row : slidersOf(window)) {
        gui::click(row.button);
        ASSERT_TRUE(row.slider->isVisible()) << row.name;
        const QRect previewOnWindow(window->ui->preview->mapTo(window, QPoint(0, 0)), window->ui->preview->size());
        EXPECT_TRUE(previewOnWindow.intersects(row.slider->geometry())) << row.name << ": the slider reaches over the preview";
        double share = 0;
        gui::waitFor([&] { return (share = gui::shownShare(row.slider)) >= 0.9; }, 10s);
        gui::screenshot(std::string("volume-slider-") + (row.slider == window->desktopVolumeSlider ? "desktop" : "mic"));
        EXPECT_GE(share, 0.9) << row.name << ": the screen shows the slider";
        gui::click(row.button);
        EXPECT_FALSE(row.slider->isVisible()) << row.name;
    }
}

// An open slider closes as a pop-up does: a click anywhere else in the
// window, on the preview that libobs draws into too, closes it; a click on
// the slider itself works the slider.
TEST(VolumePopupTest, ASliderClosesOnAClickElsewhere)
{
    mainwindow* window = openOnThePreviewPage();
    ASSERT_NE(window, nullptr);

    struct Place {
        const char* name;
        QWidget* widget;
        bool closes;
    };
    for (const SliderRow& row : slidersOf(window)) {
        const Place places[] = {
            {"the slider", row.slider, false},
            {"the preview", window->ui->preview, true},
            {"the source list", window->ui->sources, true},
        };
        for (const Place& place : places) {
            if (!row.slider->isVisible())
                gui::click(row.button);
            ASSERT_TRUE(row.slider->isVisible()) << row.name;
            const int value = row.slider->value();
            // On the slider, the groove away from the handle.
            QPoint at = place.widget->rect().center();
            if (place.widget == row.slider)
                at.setY(value > 50 ? at.y() * 3 / 2 : at.y() / 2);
            ASSERT_TRUE(gui::clickWouldReach(place.widget->window(), place.widget->mapToGlobal(at))) << place.name;
            ASSERT_TRUE(gui::clickOnScreen(place.widget->mapToGlobal(at)));
            if (place.closes) {
                EXPECT_TRUE(gui::waitFor([&] { return !row.slider->isVisible(); }, 10s))
                    << row.name << ": a click on " << place.name;
            } else {
                // The press moves the handle towards where the groove was hit.
                EXPECT_TRUE(gui::waitFor([&] { return row.slider->value() != value; }, 10s)) << row.name;
                EXPECT_TRUE(row.slider->isVisible()) << row.name << ": a click on " << place.name;
            }
        }
    }
}

TEST(VolumePopupTest, StatusBarShowsWholeAboveThePreview)
{
    mainwindow* window = openOnThePreviewPage();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->statusBar, nullptr);

    for (const bool composited : {false, true}) {
        const char* desk = composited ? "with a compositing manager" : "without a compositing manager";
        std::unique_ptr<ChildProcess> compositor;
        if (composited) {
            compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"});
            ASSERT_TRUE(gui::waitFor([] { return CompositingWatch::instance()->running(); }, 20s))
                << "xcompmgr took no charge of the screen";
        }
        window->statusBar->show();
        const QRect previewOnWindow(window->ui->preview->mapTo(window, QPoint(0, 0)), window->ui->preview->size());
        ASSERT_TRUE(previewOnWindow.intersects(window->statusBar->geometry())) << "the bar lies over the preview";
        double share = 0;
        gui::waitFor([&] { return (share = gui::shownShare(window->statusBar)) >= 0.9; }, 10s);
        gui::screenshot(std::string("status-bar-over-preview-") + (composited ? "composited" : "plain"));
        EXPECT_GE(share, 0.9) << desk << ": the screen shows the whole bar, all its letters' height";
        window->statusBar->hide();
    }
    EXPECT_TRUE(gui::waitFor([] { return !CompositingWatch::instance()->running(); }, 20s));
}

} // namespace
