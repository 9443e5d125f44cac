// The geometry of preview editing, case by case: which item and handle a
// point hits, where moves and stretched edges snap, and what a stretch or a
// crop does to an item's scale, bounds, crop and position.

#include "PreviewEdit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace preview_edit;

namespace {

// The box transform of an unrotated item: the unit square onto the
// rectangle at (x, y) of size w x h.
matrix4 box(float x, float y, float w, float h)
{
    matrix4 m;
    matrix4_identity(&m);
    // Each row says where one axis of the unit square goes and t is the offset, so corner (1, 1)
    // lands on (x + w, y + h). The z row stays as in the identity.
    vec4_set(&m.x, w, 0.0f, 0.0f, 0.0f);
    vec4_set(&m.y, 0.0f, h, 0.0f, 0.0f);
    vec4_set(&m.t, x, y, 0.0f, 1.0f);
    return m;
}

vec2 v2(float x, float y)
{
    vec2 v;
    vec2_set(&v, x, y);
    return v;
}

// Takes the four edges, unlike box(), which takes a position and a size.
Bounds bounds(float left, float top, float right, float bottom)
{
    Bounds b;
    vec3_set(&b.tl, left, top, 0.0f);
    vec3_set(&b.br, right, bottom, 0.0f);
    return b;
}

// The distance isn't set here, so these settings keep the default one that the expected offsets
// are worked out with.
SnapSettings snapping(bool enabled, bool screen, bool center, bool source)
{
    SnapSettings settings;
    settings.enabled = enabled;
    settings.screen = screen;
    settings.center = center;
    settings.source = source;
    return settings;
}

constexpr float kCanvasCX = 1920.0f;
constexpr float kCanvasCY = 1080.0f;
// Zoom 0.5: the default 10 preview pixels reach 20 canvas pixels.
constexpr float kZoom = 0.5f;

} // namespace

// Points on the border count as inside, so both corners hit. The collapsed box has no width: its
// transform sends every x of the unit square to 100 and can't be undone, which is why it contains
// nothing and boxRoundTrips refuses it.
TEST(PreviewEditTest, HitTestsFindPointsInsideBoxesOnly)
{
    struct Case {
        const char* what;
        matrix4 box;
        vec2 point;
        bool strict;
        bool inside;
    };
    const matrix4 item = box(100, 50, 200, 100);
    const matrix4 collapsed = box(100, 50, 0, 100);
    const Case cases[] = {
        {"upper-left corner", item, v2(100, 50), true, true},
        {"lower-right corner", item, v2(300, 150), true, true},
        {"middle", item, v2(200, 100), true, true},
        {"left of the box", item, v2(99, 100), true, false},
        {"right of the box", item, v2(301, 100), true, false},
        {"below the box", item, v2(200, 151), false, false},
        {"a collapsed box contains nothing", collapsed, v2(100, 60), true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(boxContains(c.box, c.point, c.strict), c.inside) << c.what;
    EXPECT_TRUE(boxRoundTrips(item));
    EXPECT_FALSE(boxRoundTrips(collapsed));
}

// The press is in preview pixels while the box is in canvas pixels, and scale converts between
// them. The reach excludes its limit: 5.9 pixels hit, 6 don't. A result of 0 means that no handle
// was caught.
TEST(PreviewEditTest, PressesCatchTheNearestHandleWithinSixPixels)
{
    struct Case {
        const char* what;
        matrix4 box;
        float scale;
        vec2 press;
        uint32_t handle;
    };
    // At half scale the item's upper-left handle sits at pixel (50, 25).
    const matrix4 item = box(100, 50, 200, 100);
    // The last two rows have handles at 100, 104 and 108 on both axes. A press at (103, 100) is 1
    // pixel from the top handle and 3 from the corner. A press at (107, 101) is about 1.4 from the
    // top-right corner and about 3.2 from the top and right handles.
    const Case cases[] = {
        {"5.9 pixels from the corner", item, 0.5f, v2(55.9f, 25), OBS_ALIGN_LEFT | OBS_ALIGN_TOP},
        {"6 pixels from the corner", item, 0.5f, v2(56, 25), 0},
        {"top handle", item, 0.5f, v2(100, 27), OBS_ALIGN_TOP},
        {"right handle", item, 0.5f, v2(153, 50), OBS_ALIGN_RIGHT},
        {"bottom-right handle", item, 0.5f, v2(150, 75), OBS_ALIGN_RIGHT | OBS_ALIGN_BOTTOM},
        {"bottom-left handle", item, 0.5f, v2(50, 75), OBS_ALIGN_LEFT | OBS_ALIGN_BOTTOM},
        {"inside, away from handles", item, 0.5f, v2(80, 50), 0},
        // Corner, top and top-right handles 4 pixels apart: the nearest wins.
        {"nearest of three in reach", box(100, 100, 8, 8), 1.0f, v2(103, 100), OBS_ALIGN_TOP},
        {"nearest of three, right side", box(100, 100, 8, 8), 1.0f, v2(107, 101), OBS_ALIGN_RIGHT | OBS_ALIGN_TOP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearestHandle(c.box, c.press, c.scale), c.handle) << c.what;
}

// The result is the shift that brings the box into place, 0 on an axis where nothing is in reach.
// With a reach of 20, a left edge at 15 gives -15 and one at 21 gives 0; a right edge at 1905
// gives 15 to meet 1920.
TEST(PreviewEditTest, BoundsSnapToCanvasEdgesAndCentre)
{
    struct Case {
        const char* what;
        Bounds bounds;
        SnapSettings settings;
        float x;
        float y;
    };
    const SnapSettings plain = snapping(true, true, false, true);
    const SnapSettings centred = snapping(true, true, true, true);
    // Centring compares midpoints with (960, 540). The box from 15 to 1885 has its middle at 950,
    // so it moves by 10 and not by the -15 of its left edge. The one from 5 to 1915 is centred
    // already, yet -5 is expected: for a box about as wide as the canvas the edges decide, the
    // left one first.
    const Case cases[] = {
        {"left edge within reach goes to 0", bounds(15, 300, 415, 500), plain, -15, 0},
        {"left edge out of reach stays", bounds(21, 300, 421, 500), plain, 0, 0},
        {"right and bottom edges go to the canvas's", bounds(1505, 700, 1905, 1065), plain, 15, 15},
        {"snapping off", bounds(15, 300, 415, 500), snapping(false, true, true, true), 0, 0},
        {"canvas edges off", bounds(15, 300, 415, 500), snapping(true, false, false, true), 0, 0},
        {"centre wins over the left edge", bounds(15, 300, 1885, 500), centred, 10, 0},
        {"narrow selection centred", bounds(900, 520, 1000, 580), centred, 10, -10},
        {"as wide as the canvas never centres", bounds(5, 300, 1915, 500), centred, -5, 0},
        {"centre out of reach", bounds(800, 300, 1000, 500), centred, 0, 0},
    };
    for (const Case& c : cases) {
        const vec3 offset = screenSnapOffset(c.bounds, kCanvasCX, kCanvasCY, kZoom, c.settings);
        EXPECT_FLOAT_EQ(offset.x, c.x) << c.what;
        EXPECT_FLOAT_EQ(offset.y, c.y) << c.what;
    }
}

// Snapping needs the other item to overlap the selection on the other axis, so an item at y 700 to
// 800 doesn't attract one at 500 to 600. The edges are compared after the move.
TEST(PreviewEditTest, MovesSnapToEdgesOfOtherItemsBesideThem)
{
    struct Case {
        const char* what;
        vec2 offset;
        std::vector<Bounds> others;
        SnapSettings settings;
        float x;
        float y;
    };
    // The selection sits well inside the canvas, out of reach of its edges.
    const Bounds selection = bounds(500, 500, 600, 600);
    const SnapSettings all = snapping(true, true, false, true);
    // With a move of 5 the right edge stands at 605, and the item at 620 is 15 away, so the whole
    // offset becomes 20. Where two items are in reach, the first in the list wins even if the
    // second is nearer: 610 is taken, not 605.
    const Case cases[] = {
        {"right edge to an item's left edge beside it", v2(0, 0), {bounds(610, 520, 700, 580)}, all, 10, 0},
        {"no vertical overlap, no snap", v2(0, 0), {bounds(610, 700, 700, 800)}, all, 0, 0},
        {"the move itself counts", v2(5, 0), {bounds(620, 520, 700, 580)}, all, 20, 0},
        {"left edge to an item's right edge", v2(0, 0), {bounds(400, 450, 490, 650)}, all, -10, 0},
        {"bottom edge to an item's top edge", v2(0, 0), {bounds(450, 615, 650, 700)}, all, 0, 15},
        {"top edge to an item's bottom edge", v2(0, 0), {bounds(450, 400, 650, 488)}, all, 0, -12},
        {"lowest item wins", v2(0, 0), {bounds(610, 520, 700, 580), bounds(605, 520, 700, 580)}, all, 10, 0},
        {"item snapping off", v2(3, 0), {bounds(610, 520, 700, 580)}, snapping(true, true, false, false), 3, 0},
        {"snapping off", v2(3, 0), {bounds(610, 520, 700, 580)}, snapping(false, true, false, true), 3, 0},
    };
    for (const Case& c : cases) {
        // snapMoveOffset changes the offset it is given, so each case works on a copy. What comes
        // back is the whole move, not only the snap's share: with snapping off, 3 stays 3.
        vec2 offset = c.offset;
        snapMoveOffset(offset, selection, c.others, kCanvasCX, kCanvasCY, kZoom, c.settings);
        EXPECT_FLOAT_EQ(offset.x, c.x) << c.what;
        EXPECT_FLOAT_EQ(offset.y, c.y) << c.what;
    }
    // The canvas edge wins over an item on the same axis.
    vec2 offset = v2(0, 0);
    // The left edge at 10 is as far from the canvas's edge as the right edge at 110 is from the
    // item at 120. The result of -10 shows the canvas going first.
    snapMoveOffset(offset, bounds(10, 500, 110, 600), {bounds(120, 520, 200, 580)}, kCanvasCX, kCanvasCY, kZoom, all);
    EXPECT_FLOAT_EQ(offset.x, -10);
}

namespace {

// An unrotated item of a 1920 x 1080 source with its upper-left corner on
// the canvas origin, at scale 1 or with a bounding box of the same size.
StretchInput fullCanvasItem(uint32_t handle, vec2 pos, bool bounded, bool shift)
{
    StretchInput in;
    in.pos = pos;
    in.handle = handle;
    // The size at the press equals the source's size, which makes the starting scale 1. With
    // snapping off, the results follow from the mouse position alone.
    in.pressItemSize = v2(1920, 1080);
    in.frame = itemFrame(0.0f, v2(0, 0));
    in.sourceSize = v2(1920, 1080);
    in.bounded = bounded;
    // Shift works in opposite ways: it frees the ratio of a plain item and keeps that of a bounded
    // one.
    in.keepRatioKey = shift;
    in.snap = false;
    in.canvasCX = kCanvasCX;
    in.canvasCY = kCanvasCY;
    in.zoom = kZoom;
    return in;
}

} // namespace

// Where the ratio is kept at a corner, the larger of the two scales wins. The mouse at (960, 500)
// asks for 960 / 1920 = 0.5 and 500 / 1080 = 0.46, so both become 0.5, which for a bounded item is
// 960 x 540.
TEST(PreviewEditTest, StretchKeepsOrFreesTheRatio)
{
    constexpr uint32_t kBottomRight = OBS_ALIGN_RIGHT | OBS_ALIGN_BOTTOM;
    struct Case {
        const char* what;
        StretchInput in;
        vec2 size; // scale for plain items, bounds for bounded ones
        vec2 pos;
    };
    // A left handle leaves the right edge at 1920. Dragged to 960 it gives a width of 960 and a
    // position of 960. Dragged to 2400 the width is -480, so a plain item gets the scale -0.25 and
    // sits at 2400, while a bounded one gets 480 as its width and starts at 1920.
    const Case cases[] = {
        {"corner keeps 16:9", fullCanvasItem(kBottomRight, v2(960, 500), false, false), v2(0.5f, 0.5f), v2(0, 0)},
        {"Shift frees it", fullCanvasItem(kBottomRight, v2(960, 500), false, true), v2(0.5f, 500.0f / 1080.0f),
         v2(0, 0)},
        {"bounded corner is free", fullCanvasItem(kBottomRight, v2(960, 500), true, false), v2(960, 500), v2(0, 0)},
        {"bounded with Shift keeps 16:9", fullCanvasItem(kBottomRight, v2(960, 500), true, true), v2(960, 540),
         v2(0, 0)},
        {"bottom handle widens along", fullCanvasItem(OBS_ALIGN_BOTTOM, v2(700, 540), false, false),
         v2(0.5f, 0.5f), v2(0, 0)},
        {"left handle moves the item", fullCanvasItem(OBS_ALIGN_LEFT, v2(960, 300), false, false),
         v2(0.5f, 0.5f), v2(960, 0)},
        {"left handle past the right edge mirrors", fullCanvasItem(OBS_ALIGN_LEFT, v2(2400, 540), false, false),
         v2(-0.25f, -0.25f), v2(2400, 0)},
        {"bounded past the right edge stays positive", fullCanvasItem(OBS_ALIGN_LEFT, v2(2400, 540), true, false),
         v2(480, 1080), v2(1920, 0)},
    };
    for (const Case& c : cases) {
        const StretchResult result = stretchTarget(c.in);
        // A plain item's result is in scale and a bounded one's in bounds; the expected size in
        // the table follows the same choice.
        const vec2& size = result.bounded ? result.bounds : result.scale;
        EXPECT_NEAR(size.x, c.size.x, 1e-4) << c.what;
        EXPECT_NEAR(size.y, c.size.y, 1e-4) << c.what;
        EXPECT_FLOAT_EQ(result.pos.x, c.pos.x) << c.what;
        EXPECT_FLOAT_EQ(result.pos.y, c.pos.y) << c.what;
    }
}

TEST(PreviewEditTest, StretchedEdgesSnapToTheCanvasUnlessCtrlIsHeld)
{
    // A 1000 x 500 item at the origin; its right edge dragged to 10 canvas
    // pixels short of the canvas's right edge, freely (Shift).
    StretchInput in = fullCanvasItem(OBS_ALIGN_RIGHT, v2(1910, 250), false, true);
    // With a source 1000 pixels wide the scale is the edge's position divided by 1000: 1.91 under
    // the mouse, 1.92 once it has snapped to 1920.
    in.pressItemSize = v2(1000, 500);
    in.sourceSize = v2(1000, 500);
    in.snap = true;
    EXPECT_FLOAT_EQ(stretchTarget(in).scale.x, 1.92f) << "the edge meets the canvas's right edge";
    in.snap = false;
    EXPECT_FLOAT_EQ(stretchTarget(in).scale.x, 1.91f) << "with Ctrl the edge stays under the mouse";

    // A rotated item (90 degrees, corner at x 1080) snaps in its own frame:
    // its far edge meets the canvas's bottom.
    in.snap = true;
    // Turned by 90 degrees, the item's own x axis runs down the canvas and its y axis runs to the
    // left. The mouse at (830, 1070) is thus (1070, 250) in the item's frame, and the snap takes
    // 1070 to 1080, which is scale 1.08.
    in.frame = itemFrame(90.0f, v2(1080, 0));
    in.pos = v2(1080 - 250, 1070);
    EXPECT_NEAR(stretchTarget(in).scale.x, 1.08f, 1e-4);
}

// Crops are counted in source pixels and never go below 0, while the position is that of the
// anchor named by the alignment. Dragging the left edge moves a top-left anchor along, and
// dragging the right edge leaves it in place.
TEST(PreviewEditTest, CropsFollowTheDraggedEdge)
{
    struct Case {
        const char* what;
        uint32_t handle;
        vec2 pos;
        obs_sceneitem_crop pressCrop;
        float scale;
        uint32_t alignment;
        obs_sceneitem_crop crop;
        vec2 itemPos;
    };
    constexpr uint32_t kTopLeft = OBS_ALIGN_LEFT | OBS_ALIGN_TOP;
    constexpr uint32_t kBottomRight = OBS_ALIGN_RIGHT | OBS_ALIGN_BOTTOM;
    // A 1000 x 500 source whose shown box starts at canvas (100, 100).
    const Case cases[] = {
        {"left edge 100 to the right", OBS_ALIGN_LEFT, v2(200, 250), {0, 0, 0, 0}, 1, kTopLeft, {100, 0, 0, 0},
         v2(200, 100)},
        {"left edge out to where the picture begins", OBS_ALIGN_LEFT, v2(0, 250), {50, 0, 0, 0}, 1, kTopLeft,
         {0, 0, 0, 0}, v2(50, 100)},
        {"left edge beyond the right side leaves two pixels", OBS_ALIGN_LEFT, v2(5000, 250), {50, 0, 0, 0}, 1,
         kTopLeft, {998, 0, 0, 0}, v2(1048, 100)},
        {"right edge at scale 2 crops source pixels", OBS_ALIGN_RIGHT, v2(1100, 250), {0, 0, 0, 0}, 2, kTopLeft,
         {0, 0, 500, 0}, v2(100, 100)},
        {"bottom edge with the anchor at the bottom", OBS_ALIGN_BOTTOM, v2(600, 500), {0, 0, 0, 0}, 1,
         kBottomRight, {0, 0, 0, 100}, v2(1100, 500)},
        {"top-left corner", kTopLeft, v2(130, 140), {0, 0, 0, 0}, 1, kTopLeft, {30, 40, 0, 0}, v2(130, 140)},
    };
    for (const Case& c : cases) {
        CropInput in;
        in.pos = c.pos;
        in.handle = c.handle;
        // The size at the press is what the existing crop leaves, scaled: 50 cropped at scale 1
        // leaves 950.
        const float shownCX = float(1000 - c.pressCrop.left - c.pressCrop.right) * c.scale;
        const float shownCY = float(500 - c.pressCrop.top - c.pressCrop.bottom) * c.scale;
        in.pressItemSize = v2(shownCX, shownCY);
        in.frame = itemFrame(0.0f, v2(100, 100));
        in.pressCrop = c.pressCrop;
        in.scale = v2(c.scale, c.scale);
        in.alignment = c.alignment;
        const CropResult result = cropTarget(in);
        EXPECT_EQ(result.crop.left, c.crop.left) << c.what;
        EXPECT_EQ(result.crop.top, c.crop.top) << c.what;
        EXPECT_EQ(result.crop.right, c.crop.right) << c.what;
        EXPECT_EQ(result.crop.bottom, c.crop.bottom) << c.what;
        EXPECT_FLOAT_EQ(result.pos.x, c.itemPos.x) << c.what;
        EXPECT_FLOAT_EQ(result.pos.y, c.itemPos.y) << c.what;
    }
}

// The empty text shows the defaults: everything on but centring, at a distance of 10. The second
// case turns each choice round, so a setting read from the wrong key or not read at all would
// show.
TEST(PreviewEditTest, SnappingChoicesComeFromGlobalIni)
{
    struct Case {
        const char* ini;
        bool enabled;
        bool screen;
        bool center;
        bool source;
        double distance;
    };
    const Case cases[] = {
        {"", true, true, false, true, 10.0},
        {"[BasicWindow]\nSnappingEnabled=false\nScreenSnapping=false\nCenterSnapping=true\nSourceSnapping=false\n"
         "SnapDistance=4.5\n",
         false, false, true, false, 4.5},
    };
    for (const Case& c : cases) {
        config_t* config = nullptr;
        // The test ends here if the text can't be opened. The later checks only record a failure
        // and go on, so an opened config always reaches its config_close.
        ASSERT_EQ(config_open_string(&config, c.ini), CONFIG_SUCCESS);
        const SnapSettings settings = readSnapSettings(config);
        EXPECT_EQ(settings.enabled, c.enabled) << c.ini;
        EXPECT_EQ(settings.screen, c.screen) << c.ini;
        EXPECT_EQ(settings.center, c.center) << c.ini;
        EXPECT_EQ(settings.source, c.source) << c.ini;
        EXPECT_DOUBLE_EQ(settings.distance, c.distance) << c.ini;
        config_close(config);
    }
}
