#pragma once

// The geometry of editing scene items on the preview, kept apart from the
// widget: hit tests, handles, snapping, stretching and cropping. Everything
// here is plain arithmetic on libobs's math types, so it can be checked
// without a window.

#include <graphics/matrix4.h>
#include <graphics/vec2.h>
#include <graphics/vec3.h>
#include <obs.h>
#include <util/config-file.h>

#include <cstdint>
#include <vector>

namespace preview_edit {

// Snapping choices of global.ini, section BasicWindow.
struct SnapSettings {
    bool enabled = true;
    bool screen = true;
    bool center = false;
    bool source = true;
    double distance = 10.0; // preview pixels
};
SnapSettings readSnapSettings(config_t* global);

// Axis-aligned bounds of boxes on the canvas.
struct Bounds {
    vec3 tl;
    vec3 br;
};

// The eight handles: unit-square position and libobs alignment bits, in the
// order a press searches them.
struct Handle {
    float x;
    float y;
    uint32_t flags;
};
extern const Handle kHandles[8];

// Whether the box transform maps some point of the unit square onto p.
// `strict` adds the round-trip check that rejects degenerate boxes.
bool boxContains(const matrix4& box, const vec2& p, bool strict);
// Whether the unit square's corners come back through the box transform
// and its inverse (a collapsed box doesn't).
bool boxRoundTrips(const matrix4& box);
// The canvas bounds of a box transform's unit square.
Bounds boxBounds(const matrix4& box);
// Grows `bounds` by a box's unit square.
void addBox(Bounds& bounds, const matrix4& box);

// Nearest handle of one box closer than 6 pixels to p, where handles sit at
// box(handle) x scale. 0 when none.
uint32_t nearestHandle(const matrix4& box, const vec2& p, float scale);

// Offset that moves the bounds onto the canvas edges or its centre; the
// snap distance is in preview pixels, hence divided by the zoom.
vec3 screenSnapOffset(const Bounds& bounds, float canvasCX, float canvasCY, float zoom, const SnapSettings& settings);

// A move offset snapped to the canvas and to the edges of unselected items.
void snapMoveOffset(vec2& offset, const Bounds& selection, const std::vector<Bounds>& others, float canvasCX,
                    float canvasCY, float zoom, const SnapSettings& settings);

// The press-time frame of an item: its rotation and the corner of its box.
struct ItemFrame {
    matrix4 itemToCanvas;
    matrix4 canvasToItem;
};
ItemFrame itemFrame(float rotationDegrees, const vec2& corner);
vec3 mapPoint(const matrix4& m, float x, float y);

void keepAspect(vec2& tl, vec2& br, vec2& size, const vec2& baseSize, uint32_t handle);
vec3 anchorPoint(const vec2& tl, const vec2& br, uint32_t alignment);

// A stretch step, from press-time data and the rounded canvas position.
struct StretchInput {
    vec2 pos;
    uint32_t handle = 0;
    vec2 pressItemSize;
    ItemFrame frame;
    vec2 sourceSize;
    obs_sceneitem_crop crop = {};
    uint32_t alignment = OBS_ALIGN_LEFT | OBS_ALIGN_TOP;
    bool bounded = false;
    bool keepRatioKey = false; // Shift
    bool snap = true;          // Ctrl not held
    float canvasCX = 0;
    float canvasCY = 0;
    float zoom = 1;
    SnapSettings settings;
};
struct StretchResult {
    bool bounded = false;
    vec2 bounds; // bounded items
    vec2 scale;  // plain items
    vec2 pos;    // new position on the canvas
};
StretchResult stretchTarget(const StretchInput& in);

// A crop step of an item without a bounding box.
struct CropInput {
    vec2 pos;
    uint32_t handle = 0;
    vec2 pressItemSize;
    ItemFrame frame;
    obs_sceneitem_crop pressCrop = {};
    vec2 scale;
    uint32_t alignment = OBS_ALIGN_LEFT | OBS_ALIGN_TOP;
};
struct CropResult {
    obs_sceneitem_crop crop;
    vec2 pos;
};
CropResult cropTarget(const CropInput& in);

} // namespace preview_edit
