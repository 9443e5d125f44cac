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

#include <QListWidget>

#include <obs.hpp>

#include <atomic>
#include <functional>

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

} // namespace

TEST(PreviewDrawingTest, StopsWhileTheWindowIsMinimisedOrHiddenAndComesBack)
{
    TempDir folder;
    mainwindow* window = openWindowWithAPicture(folder.path());
    ASSERT_NE(window, nullptr);
    PreviewDisplay* preview = window->ui->preview;
    ASSERT_TRUE(gui::waitFor([&] { return preview->isVisible() && preview->GetDisplay(); }, 20s));
    FrameCounts frames;
    frames.watch(preview->GetDisplay());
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
