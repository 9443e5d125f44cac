/*
 * Connects to the X server, lists its windows and monitors, and copies a drawable's pixels into a
 * libobs texture. Each query sends a request and waits for the reply, and a failed one gives an
 * empty result rather than an error. The grabber tries shared memory first, falls back to pixels
 * sent over the connection, and uploads both kinds the same way. It borrows the connection, which
 * must outlive it, because its destructor still detaches the shared segment through it. The
 * texture is created, filled and destroyed between obs_enter_graphics and obs_leave_graphics.
 */
#include "xcb-capture.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvel::capture {
namespace {

// xcb allocates replies with malloc, so free is the right deleter. A failed request gives a null
// reply, which has to be tested before use.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* value)
{
    return Reply<T>(value, &std::free);
}

std::string propertyText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    // atom() gives 0 for a name the server does not know. No window can carry such a property, so
    // the round trip is saved.
    if (!property)
        return {};
    // The length counts 32-bit units, so 1024 means at most 4096 bytes; longer text is cut there.
    auto answer = reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr));
    // Text comes in 8-bit units. A property the window lacks answers with format 0 and ends here
    // too.
    if (!answer || answer->format != 8)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(answer.get())),
                       size_t(xcb_get_property_value_length(answer.get())));
}

} // namespace

XcbConnection::XcbConnection()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect does not return null on failure but a connection in an error state, which must
    // still be disconnected to free it.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        blog(LOG_WARNING, "[capture] cannot reach the X server of DISPLAY '%s'",
             std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen that DISPLAY names: ":0.1" gives screenNumber 1 and takes one step to
    // the second root.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    // Set only once the screen is found, so ok() also promises a valid root_.
    connection_ = connection;
    root_ = screens.data->root;
}

XcbConnection::~XcbConnection()
{
    if (connection_)
        xcb_disconnect(connection_);
}

xcb_atom_t XcbConnection::atom(const char* name)
{
    // The 1 asks for an existing atom only, so a lookup does not add names to the server.
    auto answer = reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 1, uint16_t(std::strlen(name)), name), nullptr));
    return answer ? answer->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool XcbConnection::windowExists(xcb_window_t window)
{
    if (!connection_ || !window)
        return false;
    auto answer = reply(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return answer != nullptr;
}

std::string XcbConnection::windowTitle(xcb_window_t window)
{
    // The UTF-8 title wins. WM_NAME is read with any type, and its bytes are returned unconverted.
    std::string title = propertyText(connection_, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    return title.empty() ? propertyText(connection_, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY) : title;
}

std::string XcbConnection::windowClass(xcb_window_t window)
{
    // WM_CLASS holds "instance\0class\0"; the class names the program.
    const std::string both = propertyText(connection_, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // For "xterm\0XTerm\0" split is 5, the rest from 6 on is "XTerm\0", and dropping the final
    // null leaves "XTerm".
    const size_t split = both.find('\0');
    if (split == std::string::npos)
        return both;
    std::string name = both.substr(split + 1);
    if (!name.empty() && name.back() == '\0')
        name.pop_back();
    return name;
}

std::vector<WindowEntry> XcbConnection::windows()
{
    std::vector<WindowEntry> entries;
    if (!connection_)
        return entries;

    std::vector<xcb_window_t> candidates;
    if (xcb_atom_t clientList = atom("_NET_CLIENT_LIST")) {
        auto answer = reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr));
        if (answer && answer->format == 32) {
            auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(answer.get()));
            // The value length is in bytes and an id takes 4, so 12 bytes give three windows.
            candidates.assign(ids, ids + xcb_get_property_value_length(answer.get()) / 4);
        }
    }
    // Reached when the window manager offers no list or an empty one. Override-redirect windows,
    // such as menus and tooltips, bypass the window manager and are left out.
    if (candidates.empty()) {
        auto tree = reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
        if (tree) {
            xcb_window_t* children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                auto attributes = reply(xcb_get_window_attributes_reply(
                    connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                    !attributes->override_redirect)
                    candidates.push_back(children[i]);
            }
        }
    }
    // Untitled windows are dropped from either source. One that closed since the list was read has
    // no title any more and drops out as well.
    for (xcb_window_t window : candidates) {
        WindowEntry entry{window, windowTitle(window), windowClass(window)};
        if (!entry.title.empty())
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<MonitorEntry> XcbConnection::monitors()
{
    std::vector<MonitorEntry> entries;
    if (!connection_)
        return entries;
    // The presence test has to come first: xcb shuts the connection down when a request is sent
    // for an extension the server lacks.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (randr && randr->present) {
        auto answer = reply(
            xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr));
        if (answer) {
            xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(answer.get());
            for (; it.rem; xcb_randr_monitor_info_next(&it)) {
                MonitorEntry entry;
                entry.rect = {it.data->x, it.data->y, it.data->width, it.data->height};
                entries.push_back(entry);
            }
        }
    }
    // Without a RandR answer the whole root window counts as one monitor.
    if (entries.empty()) {
        auto geometry = reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
        if (geometry)
            entries.push_back({Rect{0, 0, geometry->width, geometry->height}, {}});
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const Rect& r = entries[i].rect;
        // The leading index keeps mirrored monitors apart, as in "0: 1920x1080 @ 0,0" and "1:
        // 1920x1080 @ 0,0".
        entries[i].name = std::to_string(i) + ": " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                          " @ " + std::to_string(r.x) + "," + std::to_string(r.y);
    }
    return entries;
}

TextureGrabber::TextureGrabber(XcbConnection& connection)
    : connection_(connection)
{
    if (!connection_.ok())
        return;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_.get(), &xcb_shm_id);
    useShm_ = shm && shm->present;
}

TextureGrabber::~TextureGrabber()
{
    clear();
    releaseSegment();
}

// Keeps the segment while it is large enough, so a shrinking area reuses it and a growing one
// replaces it. After a failure shmData_ is null, which releaseSegment takes as nothing to release.
bool TextureGrabber::ensureSegment(size_t bytes)
{
    if (shmData_ && shmSize_ >= bytes)
        return true;
    releaseSegment();
    shmId_ = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId_ < 0)
        return false;
    void* address = ::shmat(shmId_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        ::shmctl(shmId_, IPC_RMID, nullptr);
        shmId_ = -1;
        return false;
    }
    shmData_ = static_cast<uint8_t*>(address);
    shmSize_ = bytes;
    segment_ = xcb_generate_id(connection_.get());
    // The checked request waits until the server has attached or refused. The removal mark below
    // must not come earlier, or the server might no longer find the segment.
    xcb_generic_error_t* error =
        xcb_request_check(connection_.get(), xcb_shm_attach_checked(connection_.get(), segment_, uint32_t(shmId_), 0));
    // Marked for removal at once: the segment goes with the last detach,
    // even when the process dies.
    ::shmctl(shmId_, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        ::shmdt(shmData_);
        shmData_ = nullptr;
        shmSize_ = 0;
        shmId_ = -1;
        return false;
    }
    return true;
}

void TextureGrabber::releaseSegment()
{
    if (!shmData_)
        return;
    xcb_shm_detach(connection_.get(), segment_);
    // Sends the detach at once; the marked segment is freed only when both the server and this
    // process have let go of it.
    xcb_flush(connection_.get());
    ::shmdt(shmData_);
    shmData_ = nullptr;
    shmSize_ = 0;
    shmId_ = -1;
}

bool TextureGrabber::grabShared(xcb_drawable_t drawable, const Rect& area, const uint8_t*& pixels)
{
    // Four bytes per pixel, so 1920x1080 needs 8294400. A failure here turns shared memory off for
    // the rest of this grabber's life, while a failed image request below costs only this one
    // attempt.
    if (!ensureSegment(size_t(area.width) * area.height * 4)) {
        useShm_ = false;
        return false;
    }
    auto answer = reply(xcb_shm_get_image_reply(
        connection_.get(),
        xcb_shm_get_image(connection_.get(), drawable, int16_t(area.x), int16_t(area.y), uint16_t(area.width),
                          uint16_t(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        nullptr));
    if (!answer)
        return false;
    pixels = shmData_;
    return true;
}

bool TextureGrabber::grab(xcb_drawable_t drawable, const Rect& area, bool hasAlpha)
{
    if (!connection_.ok() || !drawable || !area.width || !area.height) {
        clear();
        return false;
    }
    const uint8_t* pixels = nullptr;
    Reply<xcb_get_image_reply_t> plain = reply<xcb_get_image_reply_t>(nullptr);
    // plain is declared outside this block because pixels may point into the reply, which has to
    // live until upload has read it.
    if (!(useShm_ && grabShared(drawable, area, pixels))) {
        plain = reply(xcb_get_image_reply(
            connection_.get(),
            xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(area.x), int16_t(area.y),
                          uint16_t(area.width), uint16_t(area.height), ~0u),
            nullptr));
        // A drawable with fewer bits per pixel sends fewer bytes. The check keeps upload from
        // reading past the end of the reply.
        if (!plain || size_t(xcb_get_image_data_length(plain.get())) < size_t(area.width) * area.height * 4) {
            clear();
            return false;
        }
        pixels = xcb_get_image_data(plain.get());
    }
    upload(pixels, area, hasAlpha);
    return true;
}

void TextureGrabber::upload(const uint8_t* pixels, const Rect& area, bool hasAlpha)
{
    const gs_color_format format = hasAlpha ? GS_BGRA : GS_BGRX;
    obs_enter_graphics();
    // The texture is rebuilt only when size or format changes; otherwise the dynamic texture is
    // refilled in place.
    if (!texture_ || width_ != area.width || height_ != area.height || format_ != format) {
        gs_texture_destroy(texture_);
        texture_ = gs_texture_create(area.width, area.height, format, 1, nullptr, GS_DYNAMIC);
        format_ = format;
    }
    if (texture_)
        gs_texture_set_image(texture_, pixels, area.width * 4, false);
    // Zero tells width and height queries that there is no picture when the texture could not be
    // created.
    width_ = texture_ ? area.width : 0;
    height_ = texture_ ? area.height : 0;
    obs_leave_graphics();
}

void TextureGrabber::clear()
{
    if (!texture_)
        return;
    obs_enter_graphics();
    gs_texture_destroy(texture_);
    texture_ = nullptr;
    width_ = height_ = 0;
    obs_leave_graphics();
}

// Unlike upload and clear, this does not enter the graphics context itself, so the caller must
// already be in it.
void TextureGrabber::render()
{
    if (!texture_)
        return;
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture_);
    while (gs_effect_loop(effect, "Draw"))
        gs_draw_sprite(texture_, 0, width_, height_);
}

} // namespace quorvel::capture
