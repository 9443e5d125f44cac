/*
 * Works out the new position, size or crop of a scene item while it is moved, stretched or cropped
 * on the preview. Stretching and cropping map the mouse position through an ItemFrame into the
 * item's own unrotated axes, move the edges the handle names, and map the anchor back to the
 * canvas as the new position. Moving and stretching share the canvas snap in screenSnapOffset;
 * cropping doesn't snap. Nothing is kept between calls: a stretch or crop step is worked out
 * afresh from the press-time values in its input, so the rounding of one step doesn't add up in
 * the next.
 */
#include "PreviewEdit.h"

#include <algorithm>
#include <cmath>

namespace preview_edit {

namespace {

constexpr float kHandleReach = 6.0f;
constexpr float kDegreesToRadians = 0.0174532924f;
// Below this an axis counts as not snapped yet.
constexpr float kUnsnapped = 0.0001f;

// A key global.ini holds, or has a default for; otherwise our own default.
bool hasValue(config_t* config, const char* name)
{
    return config && (config_has_user_value(config, "BasicWindow", name) ||
                      config_has_default_value(config, "BasicWindow", name));
}

bool readBool(config_t* config, const char* name, bool fallback)
{
    // The check comes first because config_get_bool gives false for a missing key, which would
    // switch off a setting whose fallback is true.
    return hasValue(config, name) ? config_get_bool(config, "BasicWindow", name) : fallback;
}

double readDouble(config_t* config, const char* name, double fallback)
{
    return hasValue(config, name) ? config_get_double(config, "BasicWindow", name) : fallback;
}

// One axis of the canvas snap: the low and high edge of the bounds against
// a canvas extent.
float snapAxis(float low, float high, float extent, float reach, const SnapSettings& settings)
{
    // Worked example: extent 1920, reach 10, low 4 and high 504 give -4, which puts the low edge
    // at 0. Zero means no snap on this axis.
    float offset = 0.0f;
    const float size = high - low;
    const float centre = high - size * 0.5f;
    if (settings.screen) {
        if (std::fabs(low) < reach)
            offset = -low;
        // The low edge has priority; the high edge is tried only while the low one gave no offset.
        if (std::fabs(offset) < kUnsnapped && std::fabs(extent - high) < reach)
            offset = extent - high;
    }
    // A selection about as large as the canvas would jump between its edges
    // and the centre, so it never snaps to the centre.
    if (settings.center && std::fabs(extent - size) > reach) {
        // A centre within reach replaces an edge offset found above. With extent 1920, reach 10,
        // low 4 and high 1904, the edge gives -4, but the centre at 954 then makes it 6.
        const float toCentre = extent * 0.5f - centre;
        if (std::fabs(toCentre) < reach)
            offset = toCentre;
    }
    return offset;
}

// Takes the first distance within reach and keeps it: once snap is set, later candidates are
// ignored even if they are nearer, so the order of the calls decides.
void trySnap(float& snap, float diff, bool overlap, float reach)
{
    if (std::fabs(snap) < kUnsnapped && overlap && std::fabs(diff) < reach)
        snap = diff;
}

// Clamps v into the range between a and b, whichever of them is lower; the
// item frame runs backwards along a mirrored axis.
float clampBetween(float v, float low, float high, bool forwards)
{
    return forwards ? std::max(std::min(v, high), low) : std::min(std::max(v, high), low);
}

} // namespace

// The order matters when two handles are equally near, as on a very small item: nearestHandle
// keeps the earlier one.
const Handle kHandles[8] = {
    {0.0f, 0.0f, OBS_ALIGN_LEFT | OBS_ALIGN_TOP},     {0.5f, 0.0f, OBS_ALIGN_TOP},
    {1.0f, 0.0f, OBS_ALIGN_RIGHT | OBS_ALIGN_TOP},    {0.0f, 0.5f, OBS_ALIGN_LEFT},
    {1.0f, 0.5f, OBS_ALIGN_RIGHT},                    {0.0f, 1.0f, OBS_ALIGN_LEFT | OBS_ALIGN_BOTTOM},
    {0.5f, 1.0f, OBS_ALIGN_BOTTOM},                   {1.0f, 1.0f, OBS_ALIGN_RIGHT | OBS_ALIGN_BOTTOM},
};

// The member defaults of SnapSettings double as the fallbacks, so a null config or a missing key
// leaves that default in place.
SnapSettings readSnapSettings(config_t* global)
{
    SnapSettings settings;
    settings.enabled = readBool(global, "SnappingEnabled", settings.enabled);
    settings.screen = readBool(global, "ScreenSnapping", settings.screen);
    settings.center = readBool(global, "CenterSnapping", settings.center);
    settings.source = readBool(global, "SourceSnapping", settings.source);
    settings.distance = readDouble(global, "SnapDistance", settings.distance);
    return settings;
}

vec3 mapPoint(const matrix4& m, float x, float y)
{
    vec3 point;
    vec3_set(&point, x, y, 0.0f);
    vec3_transform(&point, &point, &m);
    return point;
}

// Takes p back through the inverse transform and tests it against the unit square, so rotation and
// scale need no special handling. Points exactly on an edge count as inside, and a box that can't
// be inverted contains nothing.
bool boxContains(const matrix4& box, const vec2& p, bool strict)
{
    matrix4 inverse;
    if (!matrix4_inv(&inverse, &box))
        return false;
    const vec3 q = mapPoint(inverse, p.x, p.y);
    if (q.x < 0.0f || q.x > 1.0f || q.y < 0.0f || q.y > 1.0f)
        return false;
    if (!strict)
        return true;
    // The tolerance is 0.01 canvas units, because the point is compared after going back to the
    // canvas.
    const vec3 back = mapPoint(box, q.x, q.y);
    return std::fabs(back.x - p.x) <= 0.01f && std::fabs(back.y - p.y) <= 0.01f;
}

bool boxRoundTrips(const matrix4& box)
{
    matrix4 inverse;
    if (!matrix4_inv(&inverse, &box))
        return false;
    for (float x : {0.0f, 1.0f}) {
        for (float y : {0.0f, 1.0f}) {
            const vec3 on = mapPoint(box, x, y);
            const vec3 back = mapPoint(inverse, on.x, on.y);
            // Here the tolerance is in unit-square terms, a hundredth of the box's side, unlike
            // the canvas units of the strict test in boxContains.
            if (std::fabs(back.x - x) > 0.01f || std::fabs(back.y - y) > 0.01f)
                return false;
        }
    }
    return true;
}

void addBox(Bounds& bounds, const matrix4& box)
{
    // All four corners are needed: under rotation any of them may be the outermost.
    for (float x : {0.0f, 1.0f}) {
        for (float y : {0.0f, 1.0f}) {
            const vec3 corner = mapPoint(box, x, y);
            vec3_min(&bounds.tl, &bounds.tl, &corner);
            vec3_max(&bounds.br, &bounds.br, &corner);
        }
    }
}

Bounds boxBounds(const matrix4& box)
{
    Bounds bounds;
    // Starts inside out, so that the first corner replaces both limits and no made-up point widens
    // the bounds.
    vec3_set(&bounds.tl, M_INFINITE, M_INFINITE, 0.0f);
    vec3_set(&bounds.br, -M_INFINITE, -M_INFINITE, 0.0f);
    addBox(bounds, box);
    return bounds;
}

// p must be in the same scaled pixels as box(handle) x scale, so the reach stays 6 pixels on
// screen at any zoom. A handle exactly 6 pixels away is missed.
uint32_t nearestHandle(const matrix4& box, const vec2& p, float scale)
{
    float best = kHandleReach;
    uint32_t found = 0;
    for (const Handle& handle : kHandles) {
        const vec3 at = mapPoint(box, handle.x, handle.y);
        const float dx = at.x * scale - p.x;
        const float dy = at.y * scale - p.y;
        const float dist = std::sqrt(dx * dx + dy * dy);
        if (dist < kHandleReach && dist < best) {
            best = dist;
            found = handle.flags;
        }
    }
    return found;
}

vec3 screenSnapOffset(const Bounds& bounds, float canvasCX, float canvasCY, float zoom, const SnapSettings& settings)
{
    vec3 offset;
    vec3_zero(&offset);
    // The zoom test also guards the division below.
    if (!settings.enabled || zoom <= 0.0f)
        return offset;
    // At zoom 0.5 a distance of 10 preview pixels is 20 canvas units, so the snap feels the same
    // on screen at any zoom.
    const float reach = float(settings.distance) / zoom;
    offset.x = snapAxis(bounds.tl.x, bounds.br.x, canvasCX, reach, settings);
    offset.y = snapAxis(bounds.tl.y, bounds.br.y, canvasCY, reach, settings);
    return offset;
}

void snapMoveOffset(vec2& offset, const Bounds& selection, const std::vector<Bounds>& others, float canvasCX,
                    float canvasCY, float zoom, const SnapSettings& settings)
{
    if (!settings.enabled || zoom <= 0.0f)
        return;
    // Snapping is judged where the selection would land, not where it is now; the correction is
    // then added to the caller's offset.
    Bounds moved = selection;
    moved.tl.x += offset.x;
    moved.tl.y += offset.y;
    moved.br.x += offset.x;
    moved.br.y += offset.y;
    // The canvas goes first and therefore wins: other items can only fill an axis it left at zero.
    const vec3 screen = screenSnapOffset(moved, canvasCX, canvasCY, zoom, settings);
    vec2 snap;
    vec2_set(&snap, screen.x, screen.y);
    if (settings.source) {
        const float reach = float(settings.distance) / zoom;
        const vec3& tl = moved.tl;
        const vec3& br = moved.br;
        for (const Bounds& other : others) {
            const vec3& itl = other.tl;
            const vec3& ibr = other.br;
            // An edge catches only if the two boxes overlap along the other axis, so an item far
            // above or below doesn't pull the selection sideways.
            const bool overlapY = ibr.y > tl.y && br.y > itl.y;
            const bool overlapX = ibr.x > tl.x && br.x > itl.x;
            // Facing edges are matched, so that the boxes end up side by side. With the other
            // item's left edge at 500, the selection's right edge at 493 and a reach of 10, snap.x
            // becomes 7. The first item within reach wins, not the nearest.
            trySnap(snap.x, itl.x - br.x, overlapY, reach);
            trySnap(snap.y, itl.y - br.y, overlapX, reach);
            trySnap(snap.x, ibr.x - tl.x, overlapY, reach);
            trySnap(snap.y, ibr.y - tl.y, overlapX, reach);
        }
    }
    offset.x += snap.x;
    offset.y += snap.y;
}

// Item coordinates have their origin at the given corner and run along the item's rotated sides,
// still in canvas units: scale isn't part of the frame.
ItemFrame itemFrame(float rotationDegrees, const vec2& corner)
{
    ItemFrame frame;
    const float radians = rotationDegrees * kDegreesToRadians;
    vec3 shift;
    vec3_set(&shift, corner.x, corner.y, 0.0f);

    matrix4_identity(&frame.itemToCanvas);
    matrix4_rotate_aa4f(&frame.itemToCanvas, &frame.itemToCanvas, 0.0f, 0.0f, 1.0f, radians);
    matrix4_translate3v(&frame.itemToCanvas, &frame.itemToCanvas, &shift);

    // The inverse undoes the steps above in reverse order: first the shift, then the rotation by
    // the opposite angle. Swapping them would turn the item about the canvas origin.
    vec3_neg(&shift, &shift);
    matrix4_identity(&frame.canvasToItem);
    matrix4_translate3v(&frame.canvasToItem, &frame.canvasToItem, &shift);
    matrix4_rotate_aa4f(&frame.canvasToItem, &frame.canvasToItem, 0.0f, 0.0f, 1.0f, -radians);
    return frame;
}

// Adjusts size to the ratio of baseSize, then moves only the edges the handle holds, so the
// opposite edges stay put. With a side handle the other axis of size changes but its edges don't;
// the item then grows away from its alignment point.
void keepAspect(vec2& tl, vec2& br, vec2& size, const vec2& baseSize, uint32_t handle)
{
    const float aspect = baseSize.x / baseSize.y;
    const uint32_t horizontal = handle & (OBS_ALIGN_LEFT | OBS_ALIGN_RIGHT);
    const uint32_t vertical = handle & (OBS_ALIGN_TOP | OBS_ALIGN_BOTTOM);
    if (!horizontal && vertical) {
        size.x = size.y * aspect;
    } else if (horizontal && vertical) {
        // A corner drag enlarges the side that is too short. At a 16:9 ratio, 400 x 300 becomes
        // 533 x 300, and 800 x 300 becomes 800 x 450.
        if (aspect > size.x / size.y)
            size.x = size.y * aspect;
        else
            size.y = size.x / aspect;
    } else if (horizontal) {
        size.y = size.x / aspect;
    }
    size.x = std::round(size.x);
    size.y = std::round(size.y);

    if (handle & OBS_ALIGN_LEFT)
        tl.x = br.x - size.x;
    else if (handle & OBS_ALIGN_RIGHT)
        br.x = tl.x + size.x;
    if (handle & OBS_ALIGN_TOP)
        tl.y = br.y - size.y;
    else if (handle & OBS_ALIGN_BOTTOM)
        br.y = tl.y + size.y;
}

// Finds the point of the box that the item's position refers to. An axis with neither of its
// alignment bits set is centred.
vec3 anchorPoint(const vec2& tl, const vec2& br, uint32_t alignment)
{
    vec3 anchor;
    anchor.x = (alignment & OBS_ALIGN_LEFT)    ? tl.x
               : (alignment & OBS_ALIGN_RIGHT) ? br.x
                                               : tl.x + (br.x - tl.x) * 0.5f;
    anchor.y = (alignment & OBS_ALIGN_TOP)      ? tl.y
               : (alignment & OBS_ALIGN_BOTTOM) ? br.y
                                                : tl.y + (br.y - tl.y) * 0.5f;
    anchor.z = 0.0f;
    return anchor;
}

namespace {

// Moves the dragged edges so that the stretched box meets the canvas edges
// (or centre) it comes near; other items don't catch a stretch.
void snapStretchEdges(vec2& tl, vec2& br, const StretchInput& in)
{
    // The snap works on upright canvas bounds, so the corners of the possibly rotated box are
    // collected there first.
    Bounds bounds;
    vec3_set(&bounds.tl, M_INFINITE, M_INFINITE, 0.0f);
    vec3_set(&bounds.br, -M_INFINITE, -M_INFINITE, 0.0f);
    for (float x : {tl.x, br.x}) {
        for (float y : {tl.y, br.y}) {
            const vec3 corner = mapPoint(in.frame.itemToCanvas, x, y);
            vec3_min(&bounds.tl, &bounds.tl, &corner);
            vec3_max(&bounds.br, &bounds.br, &corner);
        }
    }
    const vec3 offset = screenSnapOffset(bounds, in.canvasCX, in.canvasCY, in.zoom, in.settings);
    // Shifting one corner on the canvas and mapping it back turns the offset into item axes. For
    // an item rotated by 90 degrees, a sideways canvas offset becomes a move along the item's y
    // axis.
    vec3 moved = mapPoint(in.frame.itemToCanvas, tl.x, tl.y);
    vec3_add(&moved, &moved, &offset);
    const vec3 back = mapPoint(in.frame.canvasToItem, moved.x, moved.y);
    const float dx = back.x - tl.x;
    const float dy = back.y - tl.y;

    if (in.handle & OBS_ALIGN_LEFT)
        tl.x += dx;
    else if (in.handle & OBS_ALIGN_RIGHT)
        br.x += dx;
    if (in.handle & OBS_ALIGN_TOP)
        tl.y += dy;
    else if (in.handle & OBS_ALIGN_BOTTOM)
        br.y += dy;
}

vec2 canvasPosition(const matrix4& itemToCanvas, float x, float y)
{
    const vec3 at = mapPoint(itemToCanvas, x, y);
    vec2 pos;
    vec2_set(&pos, std::round(at.x), std::round(at.y));
    return pos;
}

} // namespace

StretchResult stretchTarget(const StretchInput& in)
{
    vec2 tl;
    vec2_zero(&tl);
    // Edges the handle doesn't name keep their press-time places, 0 and pressItemSize.
    vec2 br = in.pressItemSize;
    const vec3 q = mapPoint(in.frame.canvasToItem, in.pos.x, in.pos.y);
    if (in.handle & OBS_ALIGN_LEFT)
        tl.x = q.x;
    else if (in.handle & OBS_ALIGN_RIGHT)
        br.x = q.x;
    if (in.handle & OBS_ALIGN_TOP)
        tl.y = q.y;
    else if (in.handle & OBS_ALIGN_BOTTOM)
        br.y = q.y;

    // Must come before size is taken, or the snapped edges wouldn't reach the result.
    if (in.snap)
        snapStretchEdges(tl, br, in);

    vec2 baseSize = in.sourceSize;
    vec2 size;
    vec2_sub(&size, &br, &tl);

    StretchResult result;
    result.bounded = in.bounded;
    if (in.bounded) {
        // The key works in opposite ways: it makes a bounded item keep its ratio, and lets a plain
        // item lose it.
        if (in.keepRatioKey)
            keepAspect(tl, br, size, baseSize, in.handle);
        // Dragging past the opposite edge turns the box over. The edges are put back in order so
        // that the anchor lands on the right side, and the bounds stay positive.
        if (tl.x > br.x)
            std::swap(tl.x, br.x);
        if (tl.y > br.y)
            std::swap(tl.y, br.y);
        vec2_abs(&result.bounds, &size);
    } else {
        // Scale applies to what the crop leaves: a source 1920 wide with 100 cropped on both sides
        // has 1720, so a width of 860 gives scale 0.5. A size below zero gives a negative scale,
        // which mirrors the item.
        baseSize.x -= float(in.crop.left + in.crop.right);
        baseSize.y -= float(in.crop.top + in.crop.bottom);
        if (!in.keepRatioKey)
            keepAspect(tl, br, size, baseSize, in.handle);
        vec2_div(&result.scale, &size, &baseSize);
    }
    const vec3 anchor = anchorPoint(tl, br, in.alignment);
    result.pos = canvasPosition(in.frame.itemToCanvas, anchor.x, anchor.y);
    return result;
}

CropResult cropTarget(const CropInput& in)
{
    const vec2& s = in.scale;
    const float w = in.pressItemSize.x;
    const float h = in.pressItemSize.y;
    const obs_sceneitem_crop& c = in.pressCrop;
    const bool forwardX = s.x > 0.0f;
    const bool forwardY = s.y > 0.0f;

    // An edge may go out until the crop of its side is gone.
    const float minX = -float(c.left) * s.x;
    // At scale 0.5 a left crop of 100 lets the left edge go out to -50. With a negative scale the
    // limits change order, which clampBetween is told through forwardX and forwardY.
    const float minY = -float(c.top) * s.y;
    const float maxX = float(c.right) * s.x + w;
    const float maxY = float(c.bottom) * s.y + h;
    vec3 q = mapPoint(in.frame.canvasToItem, in.pos.x, in.pos.y);
    q.x = clampBetween(q.x, minX, maxX, forwardX);
    q.y = clampBetween(q.y, minY, maxY, forwardY);

    // At least two source pixels stay.
    vec2 tl;
    vec2_zero(&tl);
    vec2 br = in.pressItemSize;
    const auto keepTwo = [](float edge, double limit, bool towardsLow) {
        return float(towardsLow ? std::min(double(edge), limit) : std::max(double(edge), limit));
    };
    // With w 860 and scale 0.5 the left edge stops at 859, which crops 1718 of the 1720 source
    // pixels. q is set along with the edge because the anchor is taken from it below.
    if (in.handle & OBS_ALIGN_LEFT)
        q.x = tl.x = keepTwo(q.x, double(w) - 2.0 * double(s.x), forwardX);
    else if (in.handle & OBS_ALIGN_RIGHT)
        q.x = br.x = keepTwo(q.x, 2.0 * double(s.x), !forwardX);
    if (in.handle & OBS_ALIGN_TOP)
        q.y = tl.y = keepTwo(q.y, double(h) - 2.0 * double(s.y), forwardY);
    else if (in.handle & OBS_ALIGN_BOTTOM)
        q.y = br.y = keepTwo(q.y, 2.0 * double(s.y), !forwardY);

    CropResult result;
    // Changes are added to the press-time crop after dividing by the scale, which gives source
    // pixels. Dragging outwards gives a negative change, and the clamp above stops the sum at
    // zero.
    result.crop = c;
    if (in.handle & OBS_ALIGN_LEFT)
        result.crop.left += int(std::round(tl.x / s.x));
    else if (in.handle & OBS_ALIGN_RIGHT)
        result.crop.right += int(std::round((w - br.x) / s.x));
    if (in.handle & OBS_ALIGN_TOP)
        result.crop.top += int(std::round(tl.y / s.y));
    else if (in.handle & OBS_ALIGN_BOTTOM)
        result.crop.bottom += int(std::round((h - br.y) / s.y));

    // The anchor keeps the untouched part of the picture where it was.
    const auto anchorOnAxis = [&](uint32_t bits, uint32_t lowBit, uint32_t highBit, float dragged, float extent) {
        const uint32_t alignBits = in.alignment & bits;
        // The dragged edge is the anchor only if the item is aligned to that same side. The zero
        // test matters for a centred item and a side handle: both have no bits on the other axis,
        // and the position would otherwise follow the mouse there.
        if (alignBits == (in.handle & bits) && alignBits != 0)
            return dragged;
        if (in.alignment & highBit)
            return extent;
        if (!(in.alignment & lowBit))
            return extent * 0.5f;
        return 0.0f;
    };
    const float x = anchorOnAxis(OBS_ALIGN_LEFT | OBS_ALIGN_RIGHT, OBS_ALIGN_LEFT, OBS_ALIGN_RIGHT, q.x, w);
    const float y = anchorOnAxis(OBS_ALIGN_TOP | OBS_ALIGN_BOTTOM, OBS_ALIGN_TOP, OBS_ALIGN_BOTTOM, q.y, h);
    result.pos = canvasPosition(in.frame.itemToCanvas, x, y);
    return result;
}

} // namespace preview_edit
