#pragma once

// Grabs the pixels of an X drawable (a screen area of the root window, or a
// window's off-screen pixmap under XComposite) into a libobs texture.
//
// xcb reports errors per request, so a window that vanishes between two
// frames is an empty grab, not a call into a process-wide Xlib error handler.

#include <obs-module.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::capture {

struct Rect {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
};

struct WindowEntry {
    xcb_window_t id = 0;
    std::string title;
    std::string windowClass;
};

struct MonitorEntry {
    Rect rect;
    std::string name;
};

class XcbConnection {
public:
    XcbConnection(); // the display of $DISPLAY
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    bool ok() const { return connection_ != nullptr; }
    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }

    // Top-level windows a user would pick: the window manager's client list,
    // else the mapped children of the root window that carry a title.
    std::vector<WindowEntry> windows();
    std::vector<MonitorEntry> monitors();

    bool windowExists(xcb_window_t window);
    std::string windowTitle(xcb_window_t window);
    std::string windowClass(xcb_window_t window);

private:
    xcb_atom_t atom(const char* name);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

// One drawable's pixels into one texture; all calls from one thread (the
// video thread), the texture touched only inside the graphics context.
class TextureGrabber {
public:
    explicit TextureGrabber(XcbConnection& connection);
    ~TextureGrabber();
    TextureGrabber(const TextureGrabber&) = delete;
    TextureGrabber& operator=(const TextureGrabber&) = delete;

    // Reads the area of the drawable into the texture; false (and the
    // texture dropped) when the drawable cannot be read.
    bool grab(xcb_drawable_t drawable, const Rect& area, bool hasAlpha);
    void clear();
    void render(); // graphics thread
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    bool grabShared(xcb_drawable_t drawable, const Rect& area, const uint8_t*& pixels);
    bool ensureSegment(size_t bytes);
    void releaseSegment();
    void upload(const uint8_t* pixels, const Rect& area, bool hasAlpha);

    XcbConnection& connection_;
    bool useShm_ = false;
    uint32_t segment_ = 0;
    int shmId_ = -1;
    uint8_t* shmData_ = nullptr;
    size_t shmSize_ = 0;

    gs_texture_t* texture_ = nullptr;
    gs_color_format format_ = GS_BGRX;
    std::atomic<uint32_t> width_{0}; // read by width queries on any thread
    std::atomic<uint32_t> height_{0};
};

} // namespace quorvel::capture
