#pragma once

#include "LiveQTDisplay.h"

#include <graphics/matrix4.h>
#include <graphics/vec2.h>
#include <graphics/vec3.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

class QMouseEvent;

// Everything the preview draws goes through one shader pipeline: libobs's
// default effect with blending and sRGB conversion off. The canvas is
// already composed over black, as the stream shows it, so its pixels replace
// the display's, filtered as stored; outlines are line strips drawn from a
// one-pixel texture of their colour. In software rendering every pipeline is
// compiled on the graphics thread the first time it draws: a second one for
// the outlines held the first preview frame up by a tenth of a second, and
// the sRGB round trip cost a third of the preview's drawing. Graphics thread
// (or inside obs_enter_graphics); the object restores the state it changed.
class PreviewPipeline {
public:
    PreviewPipeline();
    ~PreviewPipeline();
    PreviewPipeline(const PreviewPipeline&) = delete;
    PreviewPipeline& operator=(const PreviewPipeline&) = delete;

    // The canvas texture scaled into the current viewport; false while
    // libobs has no canvas.
    bool DrawCanvas();
    void DrawLines(gs_vertbuffer_t* shape, gs_texture_t* colour);

    // What DrawLines draws: a strip through the points, and a colour.
    static gs_vertbuffer_t* BuildLines(std::initializer_list<std::pair<float, float>> points);
    static gs_vertbuffer_t* BuildLines(const std::pair<float, float>* points, size_t count);
    static gs_texture_t* MakeColour(uint8_t red, uint8_t green, uint8_t blue);

private:
    gs_effect_t* effect;
    gs_eparam_t* image;
    bool srgb;
};

// The vertex buffers and outline colours the main window builds for the
// preview, handed to the selection drawing on libobs's graphics thread.
struct PreviewShapes {
    gs_vertbuffer_t* unitBox = nullptr;
    gs_vertbuffer_t* leftEdge = nullptr;
    gs_vertbuffer_t* topEdge = nullptr;
    gs_vertbuffer_t* rightEdge = nullptr;
    gs_vertbuffer_t* bottomEdge = nullptr;
    gs_vertbuffer_t* unitCircle = nullptr;
    gs_texture_t* red = nullptr;
    gs_texture_t* green = nullptr;
};

// The main window's preview. The host selects the items of the one scene
// with the mouse, drags them with snapping, stretches them at their eight
// handles and, with Alt held at the press or pressed during the drag, crops
// them. Selected items get a red outline (green on cropped sides) and round
// handles, drawn over the picture.
class PreviewDisplay : public LiveQTDisplay {
    Q_OBJECT

public:
    explicit PreviewDisplay(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~PreviewDisplay() override;

    // libobs's graphics thread, in widget pixel coordinates with the canvas
    // origin at the preview's left and top. Reads only the scene on the main
    // output channel, the zoom of the frame and the prebuilt buffers. Only
    // selected items are drawn: with none, the frame gets no outline at all.
    void DrawSelectionBoxes(float zoom, const PreviewShapes& shapes);

    vec2 MouseCanvasPos(QMouseEvent* event);
    OBSSceneItem ItemAtPos(vec2 pos, bool selectBelow);
    bool SelectedItemAt(vec2 pos);
    void ClickAt(vec2 pos);
    void SelectOnly(vec2 pos);
    void MoveSelection(vec2 pos);
    void SnapMoveOffset(vec2& offset);
    vec3 ScreenSnapOffset(vec3 tl, vec3 br);
    void FindHandle(vec2 pressPixels);
    void StretchTarget(vec2 pos);
    void CropTarget(vec2 pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool buttonHeld = false;
    bool dragged = false;
    bool pressOnSelection = false;
    bool cropping = false;
    vec2 pressPos = {};
    vec2 appliedMove = {};
    OBSSceneItem handleItem;
    uint32_t handleFlags = 0;
    vec2 pressItemSize = {};
    matrix4 canvasToItem;
    matrix4 itemToCanvas;
    obs_sceneitem_crop pressCrop = {};
    vec2 pressItemPos = {};
    vec2 pressScale = {};
    vec2 pressCropSize = {};
};

// The size of an item on the canvas: its bounding box, or its cropped
// source size times its scale.
vec2 sceneItemSize(obs_sceneitem_t* item);
