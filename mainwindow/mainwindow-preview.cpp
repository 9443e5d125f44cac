// The preview: the base canvas fitted into the preview widget with a margin,
// drawn by libobs on its graphics thread. The display clears to a grey that
// marks where the canvas ends, and the canvas texture (composed over black,
// as the stream shows it) replaces what lies under it, so neither the margin
// nor the canvas's transparent parts need a pass of their own.

#include "mainwindow.h"

#include "PreviewDisplay.h"
#include "ui_mainwindow.h"

#include <graphics/matrix4.h>

#include <cmath>
#include <vector>

namespace {

// Margin around the canvas on every side, in device pixels.
constexpr int kPreviewMargin = 10;

// The space around the canvas, as libobs takes a colour: 0xAABBGGRR.
constexpr uint32_t kPreviewSurround = 0xff3c3c3c;

gs_vertbuffer_t* buildUnitCircle()
{
    std::vector<std::pair<float, float>> points;
    for (int degrees = 0; degrees <= 360; degrees += 18) {
        const float angle = float(degrees) * 0.0174532924f;
        points.emplace_back(float(std::cos(double(angle))), float(std::sin(double(angle))));
    }
    return PreviewPipeline::BuildLines(points.data(), points.size());
}

} // namespace

void mainwindow::CreatePreviewShapes()
{
    obs_enter_graphics();
    previewShapes.unitBox =
        PreviewPipeline::BuildLines({{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}});
    previewShapes.leftEdge = PreviewPipeline::BuildLines({{0.0f, 0.0f}, {0.0f, 1.0f}});
    previewShapes.topEdge = PreviewPipeline::BuildLines({{0.0f, 0.0f}, {1.0f, 0.0f}});
    previewShapes.rightEdge = PreviewPipeline::BuildLines({{1.0f, 0.0f}, {1.0f, 1.0f}});
    previewShapes.bottomEdge = PreviewPipeline::BuildLines({{0.0f, 1.0f}, {1.0f, 1.0f}});
    previewShapes.unitCircle = buildUnitCircle();
    previewShapes.red = PreviewPipeline::MakeColour(255, 0, 0);
    previewShapes.green = PreviewPipeline::MakeColour(0, 255, 0);
    obs_leave_graphics();
}

void mainwindow::FitPreview(int baseCX, int baseCY)
{
    const QSize pixels = ui->preview->pixelSize();
    const int cx = pixels.width() - 2 * kPreviewMargin;
    const int cy = pixels.height() - 2 * kPreviewMargin;

    PreviewFit fit;
    int scaledCX = 0;
    int scaledCY = 0;
    // A widget no larger than its margin shows nothing (zoom 0).
    if (cx > 0 && cy > 0 && baseCX > 0 && baseCY > 0) {
        const double baseAspect = double(baseCX) / double(baseCY);
        const double areaAspect = double(cx) / double(cy);
        if (areaAspect > baseAspect) {
            fit.zoom = float(cy) / float(baseCY);
            scaledCX = int(cy * baseAspect);
            scaledCY = cy;
        } else {
            fit.zoom = float(cx) / float(baseCX);
            scaledCX = cx;
            scaledCY = int(float(cx) / baseAspect);
        }
        fit.left = int(float(cx / 2 - scaledCX / 2) + float(kPreviewMargin));
        fit.top = int(float(cy / 2 - scaledCY / 2) + float(kPreviewMargin));
    }

    previewLeft = fit.left;
    previewTop = fit.top;
    previewZoom = fit.zoom;
    previewWidth = int(float(baseCX) * fit.zoom);
    previewHeight = int(float(baseCY) * fit.zoom);
    std::lock_guard<std::mutex> lock(previewFitMutex);
    previewFit = fit;
}

void mainwindow::onDisplayCreated(LiveQTDisplay* window)
{
    obs_display_t* display = window->GetDisplay();
    if (!display)
        return;
    obs_display_set_background_color(display, kPreviewSurround);
    obs_display_add_draw_callback(display, mainwindow::RenderPreview, this);
    obs_video_info video;
    if (obs_get_video_info(&video))
        FitPreview(int(video.base_width), int(video.base_height));
}

void mainwindow::onDisplayResized()
{
    obs_video_info video;
    if (obs_get_video_info(&video))
        FitPreview(int(video.base_width), int(video.base_height));
}

// libobs's graphics thread, every frame of the preview display: only the
// copied fit is read here, never the widget.
void mainwindow::RenderPreview(void* data, uint32_t cx, uint32_t cy)
{
    auto* window = static_cast<mainwindow*>(data);
    obs_video_info video;
    if (!obs_get_video_info(&video))
        return;
    PreviewFit fit;
    {
        std::lock_guard<std::mutex> lock(window->previewFitMutex);
        fit = window->previewFit;
    }
    const int width = int(float(video.base_width) * fit.zoom);
    const int height = int(float(video.base_height) * fit.zoom);
    if (width <= 0 || height <= 0)
        return;

    gs_viewport_push();
    gs_projection_push();
    gs_ortho(0.0f, float(video.base_width), 0.0f, float(video.base_height), -100.0f, 100.0f);
    gs_set_viewport(fit.left, fit.top, width, height);
    PreviewPipeline().DrawCanvas();
    gs_load_vertexbuffer(nullptr);

    // The selection is drawn in the widget's pixels with the canvas origin
    // at the fit's corner. The display's own size (cx, cy) is the widget's
    // pixel size, so the widget itself isn't read on this thread.
    gs_ortho(float(-fit.left), float(int(cx) - fit.left), float(-fit.top), float(int(cy) - fit.top), -100.0f,
             100.0f);
    gs_reset_viewport();
    window->ui->preview->DrawSelectionBoxes(fit.zoom, window->previewShapes);

    gs_projection_pop();
    gs_viewport_pop();

    // A queued call: it is dropped if the window goes first.
    if (!window->previewFirstDrawn.exchange(true))
        QMetaObject::invokeMethod(window, &mainwindow::buildLiveWindows, Qt::QueuedConnection);
}

// Hiding the preview is what stops libobs drawing it (LiveQTDisplay): it
// shows while the scene has rows, unless global.ini's PreviewEnabled is off.
void mainwindow::UpdatePreviewShown()
{
    ui->preview->setVisible(previewEnabled && ui->sources->count() > 0);
}
