/*
 * Shows one screen by copying its rectangle out of the X11 root window. update turns the stored
 * index into a rectangle, tick grabs that rectangle into the grabber's texture while the source is
 * showing, and render draws the texture. An area of zero width stands for "no such screen" and
 * keeps tick from grabbing.
 */
#include "Guard.h"
#include "xcb-capture.h"

#include <memory>

using quorvel::capture::MonitorEntry;
using quorvel::capture::Rect;
using quorvel::capture::TextureGrabber;
using quorvel::capture::XcbConnection;
using quorvel::obs::guarded;

namespace {

constexpr const char* kMonitor = "monitor";

// update and tick on the video thread; the grabber guards its texture.
struct monitor_capture {
    obs_source_t* source = nullptr;
    XcbConnection connection;
    // Built from connection, so it must stay declared after it; members are destroyed in reverse
    // order, which ends the grabber first.
    TextureGrabber grabber{connection};
    Rect area;
};

const char* monitor_capture_get_name(void*)
{
    return obs_module_text("MonitorCapture");
}

void monitor_capture_update(void* data, obs_data_t* settings)
{
    guarded("monitor_capture update", [&] {
        auto* context = static_cast<monitor_capture*>(data);
        const long long index = obs_data_get_int(settings, kMonitor);
        const auto monitors = context->connection.monitors();
        // Reset first, so an index that no longer fits leaves no old rectangle behind. With two
        // screens, 0 and 1 are taken; 2 or -1 leaves the area empty and is logged if the
        // connection works.
        context->area = {};
        if (index >= 0 && size_t(index) < monitors.size()) {
            context->area = monitors[size_t(index)].rect;
        } else if (context->connection.ok()) {
            blog(LOG_WARNING, "[monitor_capture '%s'] there is no screen %lld", obs_source_get_name(context->source),
                 index);
        }
        context->grabber.clear();
    });
}

void* monitor_capture_create(obs_data_t* settings, obs_source_t* source)
{
    return guarded("monitor_capture create", [&]() -> void* {
        auto context = std::make_unique<monitor_capture>();
        // Must be set before the update below, which names the source in its warning.
        context->source = source;
        monitor_capture_update(context.get(), settings);
        return context.release();
    });
}

void monitor_capture_destroy(void* data)
{
    delete static_cast<monitor_capture*>(data);
}

void monitor_capture_tick(void* data, float)
{
    guarded("monitor_capture tick", [&] {
        auto* context = static_cast<monitor_capture*>(data);
        // The area is in root window coordinates, so grabbing the root with it cuts out just this
        // screen.
        if (obs_source_showing(context->source) && context->area.width)
            context->grabber.grab(context->connection.root(), context->area, false);
    });
}

void monitor_capture_render(void* data, gs_effect_t*)
{
    static_cast<monitor_capture*>(data)->grabber.render();
}

uint32_t monitor_capture_width(void* data)
{
    // Taken from the area and not from the grabber, so the size is known right after update,
    // before the first grab.
    return static_cast<monitor_capture*>(data)->area.width;
}

uint32_t monitor_capture_height(void* data)
{
    return static_cast<monitor_capture*>(data)->area.height;
}

obs_properties_t* monitor_capture_properties(void*)
{
    return guarded("monitor_capture properties", [&]() -> obs_properties_t* {
        obs_properties_t* props = obs_properties_create();
        obs_property_t* list = obs_properties_add_list(props, kMonitor, obs_module_text("Monitor"),
                                                       OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
        // The list belongs to no particular source, so it opens a connection of its own. The
        // stored value is a position in monitors(), which update looks up the same way.
        XcbConnection connection;
        const auto monitors = connection.monitors();
        for (size_t i = 0; i < monitors.size(); ++i)
            obs_property_list_add_int(list, monitors[i].name.c_str(), (long long)i);
        return props;
    });
}

void monitor_capture_defaults(obs_data_t* settings)
{
    obs_data_set_default_int(settings, kMonitor, 0);
}

} // namespace

struct obs_source_info monitor_capture_info = [] {
    obs_source_info info = {};
    info.id = "monitor_capture";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = monitor_capture_get_name;
    info.create = monitor_capture_create;
    info.destroy = monitor_capture_destroy;
    info.update = monitor_capture_update;
    info.video_tick = monitor_capture_tick;
    info.video_render = monitor_capture_render;
    info.get_width = monitor_capture_width;
    info.get_height = monitor_capture_height;
    info.get_properties = monitor_capture_properties;
    info.get_defaults = monitor_capture_defaults;
    info.icon_type = OBS_ICON_TYPE_DESKTOP_CAPTURE;
    return info;
}();
