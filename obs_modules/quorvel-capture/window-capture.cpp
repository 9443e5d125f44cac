/*
 * Captures one X11 window, found by a stored choice and followed when it closes and comes back.
 * update parses the choice and attaches the window; tick searches once a second while there is
 * none, and otherwise checks its geometry, renews its pixmap and grabs it for render to draw. With
 * the composite extension the window's off-screen pixmap is grabbed, without it the window itself.
 * Another source type can reuse all of this through windowCaptureInfo, with its own id and name.
 */
#include "window-capture.h"

#include "Guard.h"
#include "xcb-capture.h"

#include <xcb/composite.h>

#include <cstdlib>
#include <memory>
#include <string>

using quorvel::obs::guarded;

namespace quorvel::capture {
namespace {

constexpr const char* kWindow = "window";
constexpr uint64_t kSearchEveryNs = 1000000000ULL;

// The stored choice names the window by id, and by title and class so the
// same window is found again after the program that owns it restarts.
struct WindowChoice {
    xcb_window_t id = 0;
    std::string title;
    std::string windowClass;
};

// Splits id, title and class at the line breaks: "73400323\r\nTerminal\r\nxterm" gives all three.
// Missing parts stay empty, so a bare number gives only an id, and text that doesn't start with a
// number gives id 0.
WindowChoice parseChoice(const std::string& text)
{
    WindowChoice choice;
    const size_t first = text.find("\r\n");
    choice.id = xcb_window_t(std::strtoul(text.substr(0, first).c_str(), nullptr, 10));
    if (first == std::string::npos)
        return choice;
    const size_t second = text.find("\r\n", first + 2);
    choice.title = text.substr(first + 2, second == std::string::npos ? std::string::npos : second - first - 2);
    if (second != std::string::npos)
        choice.windowClass = text.substr(second + 2);
    return choice;
}

// The counterpart of parseChoice; the order of the parts and the separator must match in both.
std::string choiceText(const WindowEntry& entry)
{
    return std::to_string(entry.id) + "\r\n" + entry.title + "\r\n" + entry.windowClass;
}

// update and tick both run on the video thread (libobs defers video
// sources' updates to the tick); only the grabber's texture is shared with
// the graphics thread, and it guards itself.
struct window_capture {
    obs_source_t* source = nullptr;
    XcbConnection connection;
    // Built from connection, so it must stay declared after it.
    TextureGrabber grabber{connection};
    bool composite = false;

    WindowChoice choice;
    xcb_window_t window = 0;
    // Used only with composite. 0 means there is none at the moment, and tick then grabs nothing.
    xcb_pixmap_t pixmap = 0;
    uint32_t pixmapWidth = 0, pixmapHeight = 0;
    bool hasAlpha = false;
    // Starts at the full interval, so the first tick without a window searches at once.
    uint64_t sinceSearchNs = kSearchEveryNs;
    // Limits the log to one message for each absence, though the search repeats every second.
    bool missingLogged = false;
};

// Undoes attach_window and refresh_pixmap. It can be called with nothing attached, as each step
// checks for 0 first, and it leaves all fields ready for the next attach.
void release_window(window_capture* context)
{
    if (context->pixmap)
        xcb_free_pixmap(context->connection.get(), context->pixmap);
    if (context->window && context->composite)
        xcb_composite_unredirect_window(context->connection.get(), context->window,
                                        XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // Requests are buffered on the client side; the flush sends them now, as no reply is awaited
    // here that would do so.
    if (context->connection.ok())
        xcb_flush(context->connection.get());
    context->pixmap = 0;
    context->pixmapWidth = context->pixmapHeight = 0;
    context->window = 0;
    context->grabber.clear();
}

xcb_window_t find_window(window_capture* context)
{
    const WindowChoice& choice = context->choice;
    // The id is tried first, since titles change while a program runs. It counts only while its
    // window exists and has a title.
    if (context->connection.windowExists(choice.id) && !context->connection.windowTitle(choice.id).empty())
        return choice.id;
    // Without a title the search below would match any untitled window of the same class.
    if (choice.title.empty())
        return 0;
    // Title and class must both match exactly; the first such window wins.
    for (const auto& entry : context->connection.windows())
        if (entry.title == choice.title && entry.windowClass == choice.windowClass)
            return entry.id;
    return 0;
}

void attach_window(window_capture* context)
{
    // Comes before the checks, so the old window is let go even if the new choice is empty or not
    // found.
    release_window(context);
    if (!context->connection.ok() || (!context->choice.id && context->choice.title.empty()))
        return;
    context->window = find_window(context);
    if (!context->window) {
        if (!context->missingLogged)
            blog(LOG_INFO, "[%s '%s'] window '%s' is not there", obs_source_get_id(context->source),
                 obs_source_get_name(context->source), context->choice.title.c_str());
        context->missingLogged = true;
        return;
    }
    context->missingLogged = false;
    // Automatic redirection has the server keep the window's content off-screen while still
    // painting it to the screen, so it can be read even where other windows cover it.
    if (context->composite)
        xcb_composite_redirect_window(context->connection.get(), context->window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
}

// Names the window's off-screen pixmap again whenever its size changes;
// false when the window is gone.
bool refresh_pixmap(window_capture* context)
{
    xcb_connection_t* connection = context->connection.get();
    // Asked on every tick, as the missing reply is also how a closed window is noticed.
    auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, context->window), nullptr);
    if (!geometry)
        return false;
    const uint32_t width = geometry->width, height = geometry->height;
    context->hasAlpha = geometry->depth == 32;
    std::free(geometry);

    // A resize gives the window a new pixmap, while the old name keeps referring to the old one.
    // Going from 800x600 to 1024x768 therefore needs a new name; at an unchanged size the present
    // one is kept.
    if (!context->composite || (context->pixmap && width == context->pixmapWidth && height == context->pixmapHeight))
        return true;
    if (context->pixmap)
        xcb_free_pixmap(connection, context->pixmap);
    context->pixmap = xcb_generate_id(connection);
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_composite_name_window_pixmap_checked(connection, context->window, context->pixmap));
    if (error) {
        // An unmapped window has no pixmap yet; try again next frame.
        std::free(error);
        context->pixmap = 0;
        context->pixmapWidth = context->pixmapHeight = 0;
        // True although there is no pixmap: the window itself still exists, and false would make
        // tick release it.
        return true;
    }
    context->pixmapWidth = width;
    context->pixmapHeight = height;
    return true;
}

const char* window_capture_get_name(void* typeData)
{
    // typeData is the locale key given to windowCaptureInfo, which lets several source types share
    // this function.
    return obs_module_text(static_cast<const char*>(typeData));
}

void window_capture_update(void* data, obs_data_t* settings)
{
    guarded("window capture update", [&] {
        auto* context = static_cast<window_capture*>(data);
        context->choice = parseChoice(obs_data_get_string(settings, kWindow));
        context->missingLogged = false;
        attach_window(context);
    });
}

void* window_capture_create(obs_data_t* settings, obs_source_t* source)
{
    return guarded("window capture create", [&]() -> void* {
        auto context = std::make_unique<window_capture>();
        context->source = source;
        if (context->connection.ok()) {
            auto* version = xcb_composite_query_version_reply(
                context->connection.get(), xcb_composite_query_version(context->connection.get(), 0, 2), nullptr);
            // Version 0.2 is asked for because naming a window's pixmap came with it. No reply
            // means no composite, and tick then grabs the window directly.
            context->composite = version != nullptr;
            std::free(version);
        }
        window_capture_update(context.get(), settings);
        return context.release();
    });
}

void window_capture_destroy(void* data)
{
    auto* context = static_cast<window_capture*>(data);
    // Needs the connection, so it runs before the delete.
    release_window(context);
    delete context;
}

void window_capture_tick(void* data, float seconds)
{
    guarded("window capture tick", [&] {
        auto* context = static_cast<window_capture*>(data);
        if (!context->connection.ok())
            return;
        if (!context->window) {
            // At 60 frames per second each tick adds about 16.7 million ns, so a search comes
            // about every 60 ticks.
            context->sinceSearchNs += uint64_t(seconds * 1e9);
            if (context->sinceSearchNs >= kSearchEveryNs) {
                context->sinceSearchNs = 0;
                attach_window(context);
            }
            if (!context->window)
                return;
        }
        if (!refresh_pixmap(context)) {
            blog(LOG_INFO, "[%s '%s'] window '%s' went away", obs_source_get_id(context->source),
                 obs_source_get_name(context->source), context->choice.title.c_str());
            // The loss was just logged, so the searches that follow don't log the window as
            // missing again.
            context->missingLogged = true;
            release_window(context);
            return;
        }
        // Placed after the refresh, so a hidden source still follows its window and saves only the
        // copying.
        if (!obs_source_showing(context->source))
            return;
        if (context->composite) {
            if (context->pixmap)
                context->grabber.grab(context->pixmap, {0, 0, context->pixmapWidth, context->pixmapHeight},
                                      context->hasAlpha);
        } else {
            auto* geometry = xcb_get_geometry_reply(context->connection.get(),
                                                    xcb_get_geometry(context->connection.get(), context->window),
                                                    nullptr);
            // The window may close between the refresh and this request, so the reply is checked
            // again; free accepts null.
            if (geometry)
                context->grabber.grab(context->window, {0, 0, geometry->width, geometry->height}, false);
            std::free(geometry);
        }
    });
}

void window_capture_render(void* data, gs_effect_t*)
{
    static_cast<window_capture*>(data)->grabber.render();
}

uint32_t window_capture_width(void* data)
{
    // The grabber is asked because pixmapWidth stays 0 without composite.
    return static_cast<window_capture*>(data)->grabber.width();
}

uint32_t window_capture_height(void* data)
{
    return static_cast<window_capture*>(data)->grabber.height();
}

obs_properties_t* window_capture_properties(void*)
{
    return guarded("window capture properties", [&]() -> obs_properties_t* {
        obs_properties_t* props = obs_properties_create();
        obs_property_t* list = obs_properties_add_list(props, kWindow, obs_module_text("Window"), OBS_COMBO_TYPE_LIST,
                                                       OBS_COMBO_FORMAT_STRING);
        XcbConnection connection;
        for (const auto& entry : connection.windows()) {
            // Shown as "[xterm] Terminal", or as the title alone when there is no class; the
            // stored value is the full choice text.
            const std::string name =
                entry.windowClass.empty() ? entry.title : "[" + entry.windowClass + "] " + entry.title;
            obs_property_list_add_string(list, name.c_str(), choiceText(entry).c_str());
        }
        return props;
    });
}

void window_capture_defaults(obs_data_t* settings)
{
    obs_data_set_default_string(settings, kWindow, "");
}

} // namespace

obs_source_info windowCaptureInfo(const char* id, const char* nameKey)
{
    obs_source_info info = {};
    info.id = id;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    // Only the pointer is kept, so nameKey must outlive the registered source; a string literal
    // does.
    info.type_data = const_cast<char*>(nameKey);
    info.get_name = window_capture_get_name;
    info.create = window_capture_create;
    info.destroy = window_capture_destroy;
    info.update = window_capture_update;
    info.video_tick = window_capture_tick;
    info.video_render = window_capture_render;
    info.get_width = window_capture_width;
    info.get_height = window_capture_height;
    info.get_properties = window_capture_properties;
    info.get_defaults = window_capture_defaults;
    info.icon_type = OBS_ICON_TYPE_WINDOW_CAPTURE;
    return info;
}

} // namespace quorvel::capture

struct obs_source_info window_capture_info = quorvel::capture::windowCaptureInfo("window_capture", "WindowCapture");
