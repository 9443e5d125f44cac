#include "PreviewWarmUp.h"

#include "PreviewDisplay.h"

#include <obs-nix-platform.h>
#include <obs.h>
#include <graphics/vec4.h>

// Xlib last: its macros break the headers above.
#include <X11/Xlib.h>

namespace {

constexpr uint32_t kWindowSize = 16;

// Drawn as the preview draws: the canvas, then a selection outline.
void drawLikeThePreview(gs_vertbuffer_t* outline, gs_texture_t* colour)
{
    gs_begin_scene();
    const vec4 black = {};
    gs_clear(GS_CLEAR_COLOR, &black, 1.0f, 0);
    gs_viewport_push();
    gs_projection_push();
    gs_ortho(0.0f, float(kWindowSize), 0.0f, float(kWindowSize), -100.0f, 100.0f);
    gs_set_viewport(0, 0, int(kWindowSize), int(kWindowSize));
    {
        PreviewPipeline pipeline;
        pipeline.DrawCanvas();
        pipeline.DrawLines(outline, colour);
    }
    gs_load_vertexbuffer(nullptr);
    gs_projection_pop();
    gs_viewport_pop();
    gs_end_scene();
    gs_flush();
}

} // namespace

void warmUpPreviewDrawing()
{
    auto* x = static_cast<Display*>(obs_get_nix_platform_display());
    if (!x)
        return;
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWindowSize, kWindowSize, 0, 0, 0);
    XSync(x, False);

    gs_init_data data = {};
    data.window.id = uint32_t(window);
    data.window.display = x;
    data.cx = kWindowSize;
    data.cy = kWindowSize;
    data.format = GS_RGBA;
    data.zsformat = GS_ZS_NONE;

    // Held throughout: the graphics thread's next frame waits, while the GUI
    // thread goes on with whatever doesn't draw (reading the scene's files).
    obs_enter_graphics();
    if (gs_swapchain_t* swap = gs_swapchain_create(&data)) {
        gs_vertbuffer_t* outline =
            PreviewPipeline::BuildLines({{0.0f, 0.0f}, {0.0f, 8.0f}, {8.0f, 8.0f}, {8.0f, 0.0f}, {0.0f, 0.0f}});
        gs_texture_t* colour = PreviewPipeline::MakeColour(255, 0, 0);
        gs_load_swapchain(swap);
        if (outline && colour)
            drawLikeThePreview(outline, colour);
        gs_load_swapchain(nullptr);
        gs_vertexbuffer_destroy(outline);
        gs_texture_destroy(colour);
        gs_swapchain_destroy(swap);
    }
    obs_leave_graphics();
    XDestroyWindow(x, window);
    XSync(x, False);
}
