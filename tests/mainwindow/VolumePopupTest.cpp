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

// The share of the widget's middle pixels (a slider's groove and handle, away
// from the edges, which blend with whatever lies beneath) that the screen
// shows as the widget draws them.
double shownShare(QWidget* widget)
{
    const QImage drawn = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    const QImage seen = QGuiApplication::primaryScreen()
                            ->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    if (drawn.size() != seen.size() || drawn.isNull())
        return 0;
    int painted = 0, same = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = drawn.width() / 3; x < drawn.width() - drawn.width() / 3; ++x) {
            const QRgb a = drawn.pixel(x, y), b = seen.pixel(x, y);
            if (qAlpha(a) != 255)
                continue;
            ++painted;
            same += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 24;
        }
    return painted ? double(same) / double(painted) : 0;
}

TEST(VolumePopupTest, SlidersShowWholeAboveThePreview)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    // The preview page, with libobs drawing into the preview's own window.
    window->ui->stackedWidget->setCurrentIndex(1);
    ASSERT_TRUE(gui::waitFor([&] { return window->ui->preview->isDrawing(); }, 20s));

    const struct {
        const char* name;
        QWidget* button;
        QSlider* slider;
    } cases[] = {
        {"desktop sound", window->ui->audioBtn, window->desktopVolumeSlider},
        {"microphone", window->ui->mikeBtn, window->micVolumeSlider},
    };
    for (const auto& row : cases) {
        gui::click(row.button);
        ASSERT_TRUE(row.slider->isVisible()) << row.name;
        const QRect previewOnWindow(window->ui->preview->mapTo(window, QPoint(0, 0)), window->ui->preview->size());
        EXPECT_TRUE(previewOnWindow.intersects(row.slider->geometry())) << row.name << ": the slider reaches over the preview";
        double share = 0;
        gui::waitFor([&] { return (share = shownShare(row.slider)) >= 0.9; }, 10s);
        gui::screenshot(std::string("volume-slider-") + (row.slider == window->desktopVolumeSlider ? "desktop" : "mic"));
        EXPECT_GE(share, 0.9) << row.name << ": the screen shows the slider";
        gui::click(row.button);
        EXPECT_FALSE(row.slider->isVisible()) << row.name;
    }
}

TEST(VolumePopupTest, StatusBarShowsWholeAboveThePreview)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    window->ui->stackedWidget->setCurrentIndex(1);
    ASSERT_TRUE(gui::waitFor([&] { return window->ui->preview->isDrawing(); }, 20s));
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
        gui::waitFor([&] { return (share = shownShare(window->statusBar)) >= 0.9; }, 10s);
        gui::screenshot(std::string("status-bar-over-preview-") + (composited ? "composited" : "plain"));
        EXPECT_GE(share, 0.9) << desk << ": the screen shows the whole bar, all its letters' height";
        window->statusBar->hide();
    }
    EXPECT_TRUE(gui::waitFor([] { return !CompositingWatch::instance()->running(); }, 20s));
}

} // namespace
