// Nothing is drawn that nobody sees: libobs draws the real main window's
// preview only while the preview is on screen. Frames are counted where
// libobs draws them, against the canvas's own frames, so "no frame drawn"
// means the canvas went on while the preview stood still.

#include "EngineWindowFixture.h"
#include "GuiDriver.h"
#include "ObsManager.h"
#include "PreviewDisplay.h"
#include "PreviewPicture.h"
#include "TestSupport.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QX11Info>

#include <X11/Xlib.h>

#include <obs.hpp>

#include <atomic>
#include <functional>
#include <vector>

using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kSmallCanvas = "[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nOutputCType=1\n";

// Counted on libobs's graphics thread.
struct FrameCounts {
    std::atomic<int> preview{0};
    std::atomic<int> canvas{0};
    obs_display_t* display = nullptr;

    FrameCounts() { obs_add_main_render_callback(countCanvas, this); }
    ~FrameCounts()
    {
        obs_remove_main_render_callback(countCanvas, this);
        if (display)
            obs_display_remove_draw_callback(display, countPreview, this);
    }
    FrameCounts(const FrameCounts&) = delete;
    FrameCounts& operator=(const FrameCounts&) = delete;

    void watch(obs_display_t* preview)
    {
        display = preview;
        obs_display_add_draw_callback(display, countPreview, this);
    }

    static void countPreview(void* data, uint32_t, uint32_t) { ++static_cast<FrameCounts*>(data)->preview; }
    static void countCanvas(void* data, uint32_t, uint32_t) { ++static_cast<FrameCounts*>(data)->canvas; }

    bool canvasRuns(int frames)
    {
        const int until = canvas + frames;
        return gui::waitFor([&] { return canvas >= until; }, 20s);
    }

    bool previewDraws()
    {
        const int until = preview + 3;
        return gui::waitFor([&] { return preview >= until; }, 20s);
    }

    // A frame already on its way may still land; after that the canvas
    // renders a second's worth of frames and the preview must stay put.
    bool previewStill()
    {
        if (!canvasRuns(3))
            return false;
        const int before = preview;
        return canvasRuns(30) && preview == before;
    }
};

bool displayEnabled(PreviewDisplay* preview)
{
    return preview->GetDisplay() && obs_display_enabled(preview->GetDisplay());
}

// The real main window on a small canvas with a picture in its scene: the
// source list's row brings the preview page.
mainwindow* openWindowWithAPicture(const std::string& folder)
{
    writeProfile(kSmallCanvas);
    mainwindow* window = openMainWindowWithEngine();
    if (!window || !addPicture(window, folder, "picture", 0, 0))
        return nullptr;
    return gui::waitFor([&] { return window->ui->sources->count() == 1; }) ? window : nullptr;
}

// The preview of a window just opened, once libobs has its display.
PreviewDisplay* previewWithDisplay(mainwindow* window)
{
    PreviewDisplay* preview = window ? window->ui->preview : nullptr;
    if (!preview || !gui::waitFor([&] { return preview->isVisible() && preview->GetDisplay(); }, 20s))
        return nullptr;
    return preview;
}

// A window with a picture, its preview's display made and its frames counted.
struct WatchedPreview {
    TempDir folder;
    mainwindow* window = openWindowWithAPicture(folder.path());
    PreviewDisplay* preview = previewWithDisplay(window);
    FrameCounts frames;

    WatchedPreview()
    {
        if (preview)
            frames.watch(preview->GetDisplay());
    }
};

// The sizes of the X windows libobs draws into under the preview's own
// native window.
std::vector<QSize> drawingSurfaces(PreviewDisplay* preview)
{
    std::vector<QSize> sizes;
    ::Display* x = QX11Info::display();
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, ::Window(preview->winId()), &root, &parent, &children, &count))
        return sizes;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes = {};
        if (XGetWindowAttributes(x, children[i], &attributes))
            sizes.emplace_back(attributes.width, attributes.height);
    }
    if (children)
        XFree(children);
    return sizes;
}

} // namespace

// The display is made as soon as the preview's window is mapped; the surface
// libobs draws into must have the preview's size then, and follow it after.
TEST(PreviewDrawingTest, DrawingSurfaceHasThePreviewsSizeFromTheFirstFrame)
{
    WatchedPreview watched;
    ASSERT_NE(watched.preview, nullptr);
    PreviewDisplay* preview = watched.preview;

    const struct {
        const char* when;
        std::function<void()> change;
    } cases[] = {
        {"first shown", [] {}},
        {"window grown", [&] { watched.window->resize(watched.window->width() + 120, watched.window->height() + 80); }},
    };
    for (const auto& row : cases) {
        row.change();
        ASSERT_TRUE(watched.frames.previewDraws()) << row.when;
        const std::vector<QSize> expected = {preview->pixelSize()};
        std::vector<QSize> surfaces;
        EXPECT_TRUE(gui::waitFor([&] { return (surfaces = drawingSurfaces(preview)) == expected; }, 10s))
            << row.when << ": preview " << expected[0].width() << "x" << expected[0].height() << ", "
            << surfaces.size() << " surfaces, the first "
            << (surfaces.empty() ? QSize() : surfaces[0]).width() << "x"
            << (surfaces.empty() ? QSize() : surfaces[0]).height();
    }
}

TEST(PreviewDrawingTest, StopsWhileTheWindowIsMinimisedOrHiddenAndComesBack)
{
    WatchedPreview watched;
    ASSERT_NE(watched.preview, nullptr);
    mainwindow* window = watched.window;
    PreviewDisplay* preview = watched.preview;
    FrameCounts& frames = watched.frames;
    ASSERT_TRUE(frames.previewDraws());

    const struct {
        const char* how;
        std::function<void()> away;
        std::function<void()> back;
    } cases[] = {
        {"minimised", [&] { window->showMinimized(); }, [&] { window->showNormal(); }},
        {"hidden", [&] { window->hide(); }, [&] { window->show(); }},
        {"minimised twice", [&] { window->showMinimized(); window->showMinimized(); }, [&] { window->showNormal(); }},
    };
    for (const auto& row : cases) {
        row.away();
        EXPECT_TRUE(frames.previewStill()) << row.how << ": the preview went on drawing";
        EXPECT_FALSE(displayEnabled(preview)) << row.how;
        row.back();
        EXPECT_TRUE(frames.previewDraws()) << row.how << ": the preview did not come back";
        EXPECT_TRUE(displayEnabled(preview)) << row.how;
    }
}

// What the X server shows at a point of the widget.
QColor shownAt(QWidget* widget, const QPoint& point)
{
    const QPoint global = widget->mapToGlobal(point);
    return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

// The host sees where the canvas ends: the space around it has a grey of its
// own, while the canvas's empty part stays black, as the stream shows it.
TEST(PreviewDrawingTest, TheSpaceAroundTheCanvasIsNotTheCanvasBlack)
{
    WatchedPreview watched;
    ASSERT_NE(watched.preview, nullptr);
    ASSERT_TRUE(watched.frames.previewDraws());
    mainwindow* window = watched.window;
    // The picture lies at the canvas's top left; its bottom right is empty.
    const QRect canvas(window->previewLeft, window->previewTop, window->previewWidth, window->previewHeight);
    ASSERT_GT(canvas.left(), 4);
    ASSERT_GT(canvas.top(), 4);

    const struct {
        const char* where;
        QPoint point;
        std::function<bool(const QColor&)> expected;
    } cases[] = {
        {"around the canvas", QPoint(canvas.left() / 2, canvas.top() / 2),
         [](const QColor& c) { return c.red() == c.green() && c.green() == c.blue() && c.red() >= 40 && c.red() <= 100; }},
        {"the canvas's empty part", canvas.bottomRight() - QPoint(4, 4),
         [](const QColor& c) { return qGray(c.rgb()) < 8; }},
        {"the picture", canvas.topLeft() + QPoint(4, 4), [](const QColor& c) { return c.blue() > 150 && c.red() < 80; }},
    };
    for (const auto& row : cases) {
        QColor seen;
        EXPECT_TRUE(gui::waitFor([&] { return row.expected(seen = shownAt(window->ui->preview, row.point)); }))
            << row.where << ": " << seen.name().toStdString();
    }
    gui::screenshot("preview-canvas-edges");
}

TEST(PreviewDrawingTest, PreviewEnabledOffInGlobalIniDrawsNothing)
{
    config_set_bool(ObsManager::instance()->GlobalConfig(), "BasicWindow", "PreviewEnabled", false);
    TempDir folder;
    mainwindow* window = openWindowWithAPicture(folder.path());
    ASSERT_NE(window, nullptr);
    FrameCounts frames;
    ASSERT_TRUE(frames.canvasRuns(30));
    PreviewDisplay* preview = window->ui->preview;
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(displayEnabled(preview));

    // The scene's page still shows: the row is there to edit.
    EXPECT_EQ(window->ui->stackedWidget->currentIndex(), 1);
}
