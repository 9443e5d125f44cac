#include "PreviewWarmUp.h"

#include "PreviewDisplay.h"

#include <obs-nix-platform.h>
#include <obs.h>

// Xlib last: its macros break the headers above.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr uint32_t kWindowSize = 16;
constexpr auto kDrawLimit = std::chrono::seconds(1);

struct WarmUpFrame {
    gs_vertbuffer_t* outline = nullptr;
    gs_texture_t* colour = nullptr;
    std::atomic<bool> drawn{false};
};

// Drawn as the preview draws: the canvas, then a selection outline.
void drawLikeThePreview(void* data, uint32_t cx, uint32_t cy)
{
    auto* frame = static_cast<WarmUpFrame*>(data);
    gs_viewport_push();
    gs_projection_push();
    gs_ortho(0.0f, float(cx), 0.0f, float(cy), -100.0f, 100.0f);
    gs_set_viewport(0, 0, int(cx), int(cy));
    bool canvasDrawn = false;
    {
        PreviewPipeline pipeline;
        canvasDrawn = pipeline.DrawCanvas();
        pipeline.DrawLines(frame->outline, frame->colour);
    }
    gs_load_vertexbuffer(nullptr);
    gs_projection_pop();
    gs_viewport_pop();
    // libobs may be between two canvases (a reset): then the next frame.
    if (canvasDrawn)
        frame->drawn = true;
}

} // namespace

void warmUpPreviewDrawing()
{
    auto* x = static_cast<Display*>(obs_get_nix_platform_display());
    if (!x)
        return;
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWindowSize, kWindowSize, 0, 0, 0);
    XSync(x, False);

    WarmUpFrame frame;
    obs_enter_graphics();
    frame.outline = PreviewPipeline::BuildLines({{0.0f, 0.0f}, {0.0f, 8.0f}, {8.0f, 8.0f}, {8.0f, 0.0f}, {0.0f, 0.0f}});
    frame.colour = PreviewPipeline::MakeColour(255, 0, 0);
    obs_leave_graphics();

    gs_init_data data = {};
    data.window.id = uint32_t(window);
    data.window.display = x;
    data.cx = kWindowSize;
    data.cy = kWindowSize;
    data.format = GS_RGBA;
    data.zsformat = GS_ZS_NONE;
    if (obs_display_t* display = obs_display_create(&data, 0)) {
        obs_display_add_draw_callback(display, drawLikeThePreview, &frame);
        const auto until = std::chrono::steady_clock::now() + kDrawLimit;
        while (!frame.drawn && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        obs_display_remove_draw_callback(display, drawLikeThePreview, &frame);
        obs_display_destroy(display);
    }

    obs_enter_graphics();
    gs_vertexbuffer_destroy(frame.outline);
    gs_texture_destroy(frame.colour);
    obs_leave_graphics();
    XDestroyWindow(x, window);
    XSync(x, False);
}
