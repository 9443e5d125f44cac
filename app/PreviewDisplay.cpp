/*
 * Lets the user select, move, stretch and crop scene items with the mouse, and draws the canvas
 * and the selection outlines. A press records any handle within reach and the state of its item;
 * the moves work from that record, and the release either counts as a click or saves the project.
 * The preview_edit functions work out the geometry, while this code gathers their input from
 * libobs and writes the results back. Mouse events arrive on the GUI thread; the outlines are
 * drawn on libobs's graphics thread.
 */
#include "PreviewDisplay.h"
#include "SceneItems.h"

#include "ObsManager.h"
#include "PreviewEdit.h"
#include "mainwindow.h"

#include <QGuiApplication>
#include <QMouseEvent>

#include <cmath>
#include <functional>
#include <vector>

using namespace preview_edit;

namespace {

// Items without video, such as audio sources, show nothing on the canvas, so the hit tests skip
// them.
bool hasVideo(obs_sceneitem_t* item)
{
    return (obs_source_get_output_flags(obs_sceneitem_get_source(item)) & OBS_SOURCE_VIDEO) != 0;
}

matrix4 boxTransform(obs_sceneitem_t* item)
{
    matrix4 box;
    obs_sceneitem_get_box_transform(item, &box);
    return box;
}

// Asks for the keys as Qt last saw them, not as they were at the press, so pressing or releasing
// Ctrl or Shift changes a drag under way.
bool keyHeld(Qt::KeyboardModifier key)
{
    return (QGuiApplication::keyboardModifiers() & key) != 0;
}

SnapSettings snapSettings()
{
    ObsManager* app = ObsManager::instance();
    return readSnapSettings(app ? app->GlobalConfig() : nullptr);
}

vec2 canvasSize()
{
    obs_video_info video = {};
    vec2 size;
    vec2_zero(&size);
    // Without running video the size stays 0 by 0. Item positions are in base pixels, so the
    // scaled output size would not fit here.
    if (obs_get_video_info(&video))
        vec2_set(&size, float(video.base_width), float(video.base_height));
    return size;
}

vec2 sourceSize(obs_sceneitem_t* item)
{
    obs_source_t* source = obs_sceneitem_get_source(item);
    vec2 size;
    vec2_set(&size, float(obs_source_get_width(source)), float(obs_source_get_height(source)));
    return size;
}

bool isBounded(obs_sceneitem_t* item)
{
    return obs_sceneitem_get_bounds_type(item) != OBS_BOUNDS_NONE;
}

// Where the preview stands in its window: canvas origin in logical pixels,
// the window's pixel ratio and the zoom. A preview that shows nothing
// (zoom 0) edits nothing.
struct PreviewPlace {
    mainwindow* window = nullptr;
    float ratio = 1.0f;
    float zoom = 0.0f;
    float left = 0.0f;
    float top = 0.0f;

    explicit operator bool() const { return window && zoom > 0.0f; }
};

PreviewPlace previewPlace()
{
    PreviewPlace place;
    place.window = ObsManager::currentMainWindow();
    if (!place.window)
        return place;
    // The ratio the display is sized with (a fractional one at a screen
    // scale of 1.25 or 1.5): the mouse maps through the same one.
    place.ratio = float(place.window->devicePixelRatioF());
    place.zoom = place.window->previewZoom;
    // previewLeft and previewTop are in device pixels, mouse events in logical ones: 100 device
    // pixels at ratio 1.25 make 80.
    place.left = float(place.window->previewLeft) / place.ratio;
    place.top = float(place.window->previewTop) / place.ratio;
    return place;
}

OBSScene editedScene()
{
    mainwindow* window = ObsManager::currentMainWindow();
    return window ? window->GetSingleScene() : OBSScene();
}

} // namespace

// The size along the item's own axes. Bounds win over scale; otherwise a 1920-pixel-wide source
// cropped by 100 left and 20 right at scale 0.5 gives (1920 - 120) * 0.5 = 900. A flipped item has
// a negative scale and so a negative size.
vec2 sceneItemSize(obs_sceneitem_t* item)
{
    vec2 size;
    if (isBounded(item)) {
        obs_sceneitem_get_bounds(item, &size);
        return size;
    }
    obs_sceneitem_crop crop;
    obs_sceneitem_get_crop(item, &crop);
    vec2 scale;
    obs_sceneitem_get_scale(item, &scale);
    const vec2 source = sourceSize(item);
    vec2_set(&size, (source.x - float(crop.left + crop.right)) * scale.x,
             (source.y - float(crop.top + crop.bottom)) * scale.y);
    return size;
}

PreviewDisplay::PreviewDisplay(QWidget* parent, Qt::WindowFlags flags)
    : LiveQTDisplay(parent, flags)
{
    matrix4_identity(&canvasToItem);
    matrix4_identity(&itemToCanvas);
    setAttribute(Qt::WA_MouseTracking);
}

PreviewDisplay::~PreviewDisplay()
{
    handleItem = nullptr;
}

vec2 PreviewDisplay::MouseCanvasPos(QMouseEvent* event)
{
    const PreviewPlace place = previewPlace();
    vec2 pos;
    vec2_zero(&pos);
    if (!place)
        return pos;
    // The ratio gives device pixels and the zoom canvas pixels: at ratio 1.25 and zoom 0.5, 400
    // logical pixels from the canvas edge become 400 * 2.5 = 1000.
    const float toCanvas = place.ratio / place.zoom;
    vec2_set(&pos, (float(event->x()) - place.left) * toCanvas, (float(event->y()) - place.top) * toCanvas);
    return pos;
}

void PreviewDisplay::mousePressEvent(QMouseEvent* event)
{
    const PreviewPlace place = previewPlace();
    vec2 pressPixels;
    vec2_set(&pressPixels, float(event->x()) - place.left, float(event->y()) - place.top);
    const bool alt = keyHeld(Qt::AltModifier);

    LiveQTDisplay::mousePressEvent(event);
    if (!place)
        return;
    if (event->button() == Qt::LeftButton)
        buttonHeld = true;
    else if (event->button() != Qt::RightButton)
        return;

    // Crop mode follows the Alt key of each press: a right press with Alt
    // must not leave the next plain left drag cropping.
    cropping = alt;
    FindHandle(pressPixels);

    const float toCanvas = place.zoom / place.ratio;
    // Here toCanvas is the inverse of the factor in MouseCanvasPos, hence the division. The result
    // is rounded like the positions of later moves, so that offsets between them are whole pixels.
    vec2_set(&pressPos, std::round(pressPixels.x / toCanvas), std::round(pressPixels.y / toCanvas));
    pressOnSelection = SelectedItemAt(pressPos);
    vec2_zero(&appliedMove);
}

void PreviewDisplay::mouseMoveEvent(QMouseEvent* event)
{
    if (buttonHeld) {
        vec2 pos = MouseCanvasPos(event);
        // Runs at most once per drag, since dragged is set below. A plain press on empty canvas
        // clears the selection here, and the drag then moves nothing.
        if (!dragged && !pressOnSelection && !handleItem) {
            // The press selects first, so a drag from an unselected item
            // moves that item.
            ClickAt(pressPos);
            pressOnSelection = SelectedItemAt(pressPos);
        }
        vec2_set(&pos, std::round(pos.x), std::round(pos.y));
        if (handleItem) {
            // Window managers that move a window on Alt+drag (openbox's
            // default) take a press with Alt held for themselves, but only
            // the press: Alt pressed once the handle is held turns the drag
            // into a crop, from where it began.
            if (!cropping && keyHeld(Qt::AltModifier) && !isBounded(handleItem)) {
                // CropTarget reckons from the size and crop taken at the press, so any stretch
                // done so far is undone first. The flag stays set until the release: letting go of
                // Alt does not return to stretching.
                cropping = true;
                obs_sceneitem_defer_update_begin(handleItem);
                obs_sceneitem_set_scale(handleItem, &pressScale);
                obs_sceneitem_set_pos(handleItem, &pressItemPos);
                obs_sceneitem_defer_update_end(handleItem);
            }
            if (cropping)
                CropTarget(pos);
            else
                StretchTarget(pos);
        } else if (pressOnSelection) {
            MoveSelection(pos);
        }
        dragged = true;
    }
    LiveQTDisplay::mouseMoveEvent(event);
}

void PreviewDisplay::mouseReleaseEvent(QMouseEvent* event)
{
    if (buttonHeld) {
        // A press without a move is a click and changes only the selection, which is not saved
        // here.
        if (!dragged)
            ClickAt(MouseCanvasPos(event));
        // Items moved, stretched or cropped belong in the scene file.
        else if (mainwindow* window = ObsManager::currentMainWindow())
            window->SaveProject();
        handleItem = nullptr;
        buttonHeld = false;
        dragged = false;
        cropping = false;
    }
    LiveQTDisplay::mouseReleaseEvent(event);
}

// Also true for a selected item covered by an unselected one, so a drag there moves the selection
// instead of picking the item on top.
bool PreviewDisplay::SelectedItemAt(vec2 pos)
{
    for (const OBSSceneItem& item : sceneItemsBottomUp(editedScene())) {
        if (hasVideo(item) && obs_sceneitem_selected(item) && boxContains(boxTransform(item), pos, false))
            return true;
    }
    return false;
}

// The walk goes from bottom to top, so the last hit is the topmost. With selectBelow, repeated
// clicks go down a stack and start over: for A under B under C with C selected, B has been found
// when C is met and is returned; the next click returns A; with A selected nothing lies below, so
// the walk runs on to C.
OBSSceneItem PreviewDisplay::ItemAtPos(vec2 pos, bool selectBelow)
{
    OBSSceneItem found;
    for (const OBSSceneItem& item : sceneItemsBottomUp(editedScene())) {
        if (!hasVideo(item) || !boxContains(boxTransform(item), pos, true))
            continue;
        // A click on a selected item that covers another reaches the one
        // below it.
        if (selectBelow && obs_sceneitem_selected(item)) {
            if (found)
                return found;
            selectBelow = false;
        }
        found = item;
    }
    return found;
}

void PreviewDisplay::SelectOnly(vec2 pos)
{
    const OBSSceneItem hit = ItemAtPos(pos, true);
    // Without a hit this deselects every item.
    for (const OBSSceneItem& item : sceneItemsBottomUp(editedScene()))
        obs_sceneitem_select(item, item == hit);
}

void PreviewDisplay::ClickAt(vec2 pos)
{
    if (!keyHeld(Qt::ControlModifier)) {
        SelectOnly(pos);
        return;
    }
    if (OBSSceneItem item = ItemAtPos(pos, false))
        obs_sceneitem_select(item, !obs_sceneitem_selected(item));
}

// Each event adds what is still missing between the mouse's way since the press and what the items
// have already moved. Pressed at x 100 and now at 110, the offset is 10; if snapping makes it 12,
// appliedMove becomes 12, and the mouse at 115 next gives 15 - 12 = 3 before snapping.
void PreviewDisplay::MoveSelection(vec2 pos)
{
    vec2 offset;
    vec2_sub(&offset, &pos, &pressPos);
    vec2_sub(&offset, &offset, &appliedMove);
    if (!keyHeld(Qt::ControlModifier))
        SnapMoveOffset(offset);
    // Must follow the snapping: the record has to hold the distance really moved.
    vec2_add(&appliedMove, &appliedMove, &offset);

    for (const OBSSceneItem& item : sceneItemsBottomUp(editedScene())) {
        if (!obs_sceneitem_selected(item))
            continue;
        vec2 itemPos;
        obs_sceneitem_get_pos(item, &itemPos);
        vec2_add(&itemPos, &itemPos, &offset);
        obs_sceneitem_set_pos(item, &itemPos);
    }
}

void PreviewDisplay::SnapMoveOffset(vec2& offset)
{
    Bounds selection;
    // Starts inside out, so the first box added sets all the limits. The selection snaps as one
    // block, while each unselected item keeps its own rectangle.
    vec3_set(&selection.tl, M_INFINITE, M_INFINITE, 0.0f);
    vec3_set(&selection.br, -M_INFINITE, -M_INFINITE, 0.0f);
    std::vector<Bounds> others;
    bool anySelected = false;
    for (const OBSSceneItem& item : sceneItemsBottomUp(editedScene())) {
        const matrix4 box = boxTransform(item);
        if (obs_sceneitem_selected(item)) {
            addBox(selection, box);
            anySelected = true;
        } else {
            others.push_back(boxBounds(box));
        }
    }
    // The infinite limits must not reach the snapping; the offset stays as it was.
    if (!anySelected)
        return;
    const vec2 canvas = canvasSize();
    snapMoveOffset(offset, selection, others, canvas.x, canvas.y, previewPlace().zoom, snapSettings());
}

vec3 PreviewDisplay::ScreenSnapOffset(vec3 tl, vec3 br)
{
    const vec2 canvas = canvasSize();
    return screenSnapOffset(Bounds{tl, br}, canvas.x, canvas.y, previewPlace().zoom, snapSettings());
}

// Leaves handleItem null when no selected item has a handle in reach, which is how mouseMoveEvent
// tells a move from a stretch or crop.
void PreviewDisplay::FindHandle(vec2 pressPixels)
{
    handleItem = nullptr;
    handleFlags = 0;
    const OBSScene scene = editedScene();
    const PreviewPlace place = previewPlace();
    if (!scene || !place)
        return;
    const float scale = place.zoom / place.ratio;

    for (const OBSSceneItem& item : sceneItemsBottomUp(scene)) {
        if (!obs_sceneitem_selected(item))
            continue;
        // A higher item with a handle in reach wins over a lower one.
        if (const uint32_t flags = nearestHandle(boxTransform(item), pressPixels, scale)) {
            handleItem = item;
            handleFlags = flags;
        }
    }
    if (!handleItem)
        return;

    // The starting point of the drag. Stretching and cropping use this size and frame on each move
    // instead of the last result, so rounding can't add up.
    pressItemSize = sceneItemSize(handleItem);
    const matrix4 box = boxTransform(handleItem);
    vec2 corner;
    vec2_set(&corner, box.t.x, box.t.y);
    const ItemFrame frame = itemFrame(obs_sceneitem_get_rot(handleItem), corner);
    itemToCanvas = frame.itemToCanvas;
    canvasToItem = frame.canvasToItem;
    obs_sceneitem_get_crop(handleItem, &pressCrop);
    obs_sceneitem_get_pos(handleItem, &pressItemPos);
    obs_sceneitem_get_scale(handleItem, &pressScale);
    const vec2 source = sourceSize(handleItem);
    vec2_set(&pressCropSize, source.x - float(pressCrop.left + pressCrop.right),
             source.y - float(pressCrop.top + pressCrop.bottom));
}

void PreviewDisplay::StretchTarget(vec2 pos)
{
    StretchInput in;
    in.pos = pos;
    in.handle = handleFlags;
    in.pressItemSize = pressItemSize;
    in.frame = {itemToCanvas, canvasToItem};
    in.sourceSize = sourceSize(handleItem);
    obs_sceneitem_get_crop(handleItem, &in.crop);
    in.alignment = obs_sceneitem_get_alignment(handleItem);
    in.bounded = isBounded(handleItem);
    in.keepRatioKey = keyHeld(Qt::ShiftModifier);
    in.snap = !keyHeld(Qt::ControlModifier);
    const vec2 canvas = canvasSize();
    in.canvasCX = canvas.x;
    in.canvasCY = canvas.y;
    in.zoom = previewPlace().zoom;
    in.settings = snapSettings();

    // A source with nothing to show yet (no size, or cropped away) has no
    // scale that would stretch it; dividing by its size would store an
    // endless scale in the scene.
    const float shownCX = in.sourceSize.x - float(in.crop.left + in.crop.right);
    const float shownCY = in.sourceSize.y - float(in.crop.top + in.crop.bottom);
    if (!in.bounded && (shownCX <= 0.0f || shownCY <= 0.0f))
        return;
    // Bounds have a size of their own, so those of an empty source can still be stretched freely;
    // only keeping the ratio needs the source's size.
    if (in.bounded && in.keepRatioKey && (in.sourceSize.x <= 0.0f || in.sourceSize.y <= 0.0f))
        return;

    const StretchResult result = stretchTarget(in);
    if (result.bounded)
        obs_sceneitem_set_bounds(handleItem, &result.bounds);
    else
        obs_sceneitem_set_scale(handleItem, &result.scale);
    obs_sceneitem_set_pos(handleItem, &result.pos);
}

void PreviewDisplay::CropTarget(vec2 pos)
{
    // A bounded item pressed with Alt held therefore stays as it is, while Alt pressed later lets
    // its stretch go on.
    if (isBounded(handleItem))
        return;
    CropInput in;
    in.pos = pos;
    in.handle = handleFlags;
    in.pressItemSize = pressItemSize;
    in.frame = {itemToCanvas, canvasToItem};
    // The current crop has already been changed by earlier moves of this drag. The scale can be
    // read afresh, because cropping leaves it alone and mouseMoveEvent restores it when a stretch
    // turns into a crop.
    in.pressCrop = pressCrop;
    obs_sceneitem_get_scale(handleItem, &in.scale);
    in.alignment = obs_sceneitem_get_alignment(handleItem);
    // A crop step divides by the scale: an item stretched down to nothing
    // has no source pixels under the mouse.
    if (in.scale.x == 0.0f || in.scale.y == 0.0f)
        return;

    const CropResult result = cropTarget(in);
    // Deferred so that libobs works out the item's transform once, from the new crop and position
    // together.
    obs_sceneitem_defer_update_begin(handleItem);
    obs_sceneitem_set_crop(handleItem, &result.crop);
    obs_sceneitem_set_pos(handleItem, &result.pos);
    obs_sceneitem_defer_update_end(handleItem);
}

// Turns sRGB conversion and blending off for as long as the object lives, so it needs the graphics
// context from construction to destruction. The member effect must be declared before image, which
// is initialised from it.
PreviewPipeline::PreviewPipeline()
    : effect(obs_get_base_effect(OBS_EFFECT_DEFAULT))
    , image(gs_effect_get_param_by_name(effect, "image"))
    , srgb(gs_framebuffer_srgb_enabled())
{
    gs_enable_framebuffer_srgb(false);
    gs_blend_state_push();
    gs_enable_blending(false);
}

PreviewPipeline::~PreviewPipeline()
{
    // The framebuffer flag is not part of the pushed blend state, so it is restored separately
    // from srgb.
    gs_blend_state_pop();
    gs_enable_framebuffer_srgb(srgb);
}

// Draws the texture at its own size (the zeros for width and height), so any zoom must come from
// the projection or matrix set before the call. False when libobs has no canvas texture.
bool PreviewPipeline::DrawCanvas()
{
    gs_texture_t* canvas = obs_get_main_texture();
    if (!canvas)
        return false;
    gs_effect_set_texture(image, canvas);
    while (gs_effect_loop(effect, "Draw"))
        gs_draw_sprite(canvas, 0, 0, 0);
    return true;
}

// A line strip doesn't close itself: an outline needs its first point again at the end. The zero
// count draws the whole buffer, and the shape stays loaded afterwards.
void PreviewPipeline::DrawLines(gs_vertbuffer_t* shape, gs_texture_t* colour)
{
    gs_effect_set_texture(image, colour);
    gs_load_vertexbuffer(shape);
    while (gs_effect_loop(effect, "Draw"))
        gs_draw(GS_LINESTRIP, 0, 0);
}

gs_vertbuffer_t* PreviewPipeline::BuildLines(std::initializer_list<std::pair<float, float>> points)
{
    return BuildLines(points.begin(), points.size());
}

// The caller owns the returned buffer and destroys it within the graphics context.
gs_vertbuffer_t* PreviewPipeline::BuildLines(const std::pair<float, float>* points, size_t count)
{
    gs_render_start(true);
    for (size_t i = 0; i < count; i++) {
        // The colour texture has one pixel: every point samples it.
        gs_texcoord(0.0f, 0.0f, 0);
        gs_vertex2f(points[i].first, points[i].second);
    }
    return gs_render_save();
}

// The caller owns the texture. libobs takes the pixel during the call, so a local array is enough.
gs_texture_t* PreviewPipeline::MakeColour(uint8_t red, uint8_t green, uint8_t blue)
{
    const uint8_t pixel[4] = {red, green, blue, 255};
    const uint8_t* levels[1] = {pixel};
    return gs_texture_create(1, 1, GS_RGBA, 1, levels, 0);
}

// libobs's graphics thread. The scene comes from the main output channel,
// where the main window shows its one scene: the source list that names the
// scene belongs to the GUI thread.
void PreviewDisplay::DrawSelectionBoxes(float zoom, const PreviewShapes& shapes)
{
    if (!shapes.unitBox || !shapes.unitCircle || !shapes.leftEdge || !shapes.topEdge || !shapes.rightEdge ||
        !shapes.bottomEdge || !shapes.red || !shapes.green)
        return;
    // This call adds a reference, which keeps the scene alive until the function returns.
    // obs_scene_from_source adds none, and gives null for an empty channel or a source that is no
    // scene.
    OBSSourceAutoRelease output = obs_get_output_source(0);
    obs_scene_t* scene = obs_scene_from_source(output);
    if (!scene)
        return;

    PreviewPipeline pipeline;
    struct DrawState {
        float zoom;
        const PreviewShapes* shapes;
        PreviewPipeline* pipeline;
    } state{zoom, &shapes, &pipeline};
    obs_scene_enum_items(
        scene,
        [](obs_scene_t*, obs_sceneitem_t* item, void* data) {
            const auto& state = *static_cast<DrawState*>(data);
            // Returning true asks for the next item; false would end the walk and leave the
            // remaining items without outlines.
            if (!obs_sceneitem_selected(item))
                return true;
            matrix4 box = boxTransform(item);
            // A box that doesn't map the unit square back onto itself has
            // no outline worth drawing.
            if (!boxRoundTrips(box))
                return true;

            const PreviewShapes& shapes = *state.shapes;
            static const float kHandleOrder[8][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1},
                                                     {0.5f, 0}, {0, 0.5f}, {0.5f, 1}, {1, 0.5f}};
            for (const auto& at : kHandleOrder) {
                const vec3 p = mapPoint(box, at[0], at[1]);
                gs_matrix_push();
                // Only the handle's place is zoomed, not its size: canvas x 800 at zoom 0.5 is
                // drawn at 400, and the circle is scaled by 4 at any zoom, untouched by the item's
                // rotation or stretch.
                gs_matrix_translate3f(p.x * state.zoom, p.y * state.zoom, 0.0f);
                gs_matrix_scale3f(4.0f, 4.0f, 1.0f);
                state.pipeline->DrawLines(shapes.unitCircle, shapes.red);
                gs_matrix_pop();
            }

            gs_matrix_push();
            // The last matrix call acts on a vertex first: box puts the unit square on the canvas,
            // then the zoom follows. Swapped, the box's position would stay unzoomed.
            gs_matrix_scale3f(state.zoom, state.zoom, 1.0f);
            gs_matrix_mul(&box);
            obs_sceneitem_crop crop;
            obs_sceneitem_get_crop(item, &crop);
            // The sides of a bounded item's box are those of its bounds, not the source's cropped
            // edges, so they are not marked singly. Without bounds, a crop of 50 on the left alone
            // gives one green side and three red ones.
            if (isBounded(item) || (crop.left <= 0 && crop.top <= 0 && crop.right <= 0 && crop.bottom <= 0)) {
                state.pipeline->DrawLines(shapes.unitBox, shapes.red);
            } else {
                // Cropped sides show green.
                const std::pair<int, gs_vertbuffer_t*> sides[4] = {{crop.left, shapes.leftEdge},
                                                                   {crop.top, shapes.topEdge},
                                                                   {crop.right, shapes.rightEdge},
                                                                   {crop.bottom, shapes.bottomEdge}};
                for (const auto& side : sides)
                    state.pipeline->DrawLines(side.second, side.first > 0 ? shapes.green : shapes.red);
            }
            gs_matrix_pop();
            return true;
        },
        &state);
    // Unloads the last shape, which belongs to the caller.
    gs_load_vertexbuffer(nullptr);
}
