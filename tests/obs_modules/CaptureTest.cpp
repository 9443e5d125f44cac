/*
 * Checks window, game and monitor capture against a real X window filled with magenta.
 * ColourWindow puts the target on the screen over its own X connection, the tests pick it through
 * the source's property list or by its screen position, and the rendered pixels tell whether the
 * right area was captured. Showing keeps a source marked as shown for as long as the test looks at
 * it. The window test runs once on a bare X server and once with a window manager.
 */
#include "ObsTestEngine.h"

#include <obs.hpp>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

using namespace quorvel::test;

namespace {

constexpr int kLeft = 50, kTop = 60, kWidth = 200, kHeight = 100;
constexpr unsigned long kMagenta = 0xFF00FF; // 0xRRGGBB on the 24-bit screen
constexpr const char* kTitle = "quorvel capture target";

// A plain X window of one colour, on a connection of the test's own.
class ColourWindow {
public:
    // If the display cannot be opened, window_ stays 0 and ok() is false, so a test must check
    // ok() before it relies on the window.
    ColourWindow()
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        XSetWindowAttributes attributes = {};
        attributes.background_pixel = kMagenta;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), kLeft, kTop, kWidth, kHeight, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
        XStoreName(display_, window_, kTitle);
        XClassHint hint = {const_cast<char*>("target"), const_cast<char*>("QuorvelTarget")};
        XSetClassHint(display_, window_, &hint);
        XMapWindow(display_, window_);
        XClearWindow(display_, window_);
        // Waits until the server has handled the requests above, so the window exists before a
        // capture source looks for it over another connection.
        XSync(display_, False);
    }
    ~ColourWindow()
    {
        destroy();
        if (display_)
            XCloseDisplay(display_);
    }
    // May be called more than once: window_ is zeroed after the first call, so the destructor does
    // not destroy the same window again. The XSync makes the window really gone on the server when
    // this returns.
    void destroy()
    {
        if (window_)
            XDestroyWindow(display_, window_);
        window_ = 0;
        if (display_)
            XSync(display_, False);
    }
    bool ok() const { return window_ != 0; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// Pixels are read as red, green, blue, alpha bytes. Pure magenta is 255, 0, 255, 255; the colours
// get a little slack, the alpha none.
bool isMagenta(const uint8_t* p)
{
    return p[0] > 250 && p[1] < 5 && p[2] > 250 && p[3] == 255;
}

// The list property's entry whose name contains the text, as its stored value.
std::string listValueNamed(const char* sourceId, const char* property, const std::string& text)
{
    obs_properties_t* props = obs_get_source_properties(sourceId);
    std::string value;
    obs_property_t* list = obs_properties_get(props, property);
    // With several matches the last one wins; with no list or no match the value stays empty,
    // which callers can poll on.
    for (size_t i = 0; list && i < obs_property_list_item_count(list); ++i)
        if (std::string(obs_property_list_item_name(list, i)).find(text) != std::string::npos)
            value = obs_property_list_item_string(list, i);
    obs_properties_destroy(props);
    return value;
}

// Holds a plain pointer without a reference, so declare it after the owning source: it is then
// destroyed first, while the source still exists.
struct Showing {
    explicit Showing(obs_source_t* s)
        : source(s)
    {
        obs_source_inc_showing(source);
    }
    ~Showing() { obs_source_dec_showing(source); }
    obs_source_t* source;
};

} // namespace

// On X11 a game is a window: both ids capture the chosen window's pixels,
// and lose them without trouble when the window goes away. With a window
// manager the list comes from its client list and the window sits in a frame.
class WindowCaptureUnder : public ::testing::TestWithParam<bool> {};

TEST_P(WindowCaptureUnder, CapturesTheChosenWindowAndEmptiesWhenItCloses)
{
    ObsEngineOptions options;
    options.windowManager = GetParam();
    ObsTestEngine engine(options);
    for (const char* id : {"window_capture", "game_capture"}) {
        ColourWindow target;
        ASSERT_TRUE(target.ok());
        std::string choice;
        // The list is read afresh on each try, because a window manager may take a moment to list
        // a new window. The lambda leaves the match in choice.
        ASSERT_TRUE(waitUntil([&] { return !(choice = listValueNamed(id, "window", kTitle)).empty(); }, 5000ms))
            << id << ": the window is not listed";

        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "window", choice.c_str());
        OBSSourceAutoRelease capture = obs_source_create(id, id, settings, nullptr);
        Showing showing(capture);

        // The size is compared first, so the centre pixel is only read from a picture of 200 by
        // 100.
        const Picture picture = engine.renderUntil(capture, [](const Picture& p) {
            return p.width == kWidth && p.height == kHeight && isMagenta(p.at(kWidth / 2, kHeight / 2));
        });
        ASSERT_EQ(picture.width, uint32_t(kWidth)) << id;
        // Opposite corners, (0, 0) and (199, 99), show that the capture holds the window's own
        // area without the manager's frame.
        EXPECT_TRUE(isMagenta(picture.at(0, 0))) << id;
        EXPECT_TRUE(isMagenta(picture.at(kWidth - 1, kHeight - 1))) << id;

        target.destroy();
        EXPECT_TRUE(waitUntil([&] { return obs_source_get_width(capture) == 0; }, 5000ms)) << id;
    }
    // One line for each of the two source ids, whose targets were each closed once.
    EXPECT_EQ(engine.countLog("went away"), 2u);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowCaptureUnder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Openbox" : "BareX"; });

TEST(WindowCapture, AChoiceOfAWindowThatIsNotThereIsEmpty)
{
    ObsTestEngine engine;
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "window", "12345\r\nno such window\r\nNobody");
    OBSSourceAutoRelease capture = obs_source_create("window_capture", "missing", settings, nullptr);
    Showing showing(capture);
    EXPECT_TRUE(engine.waitForLog("is not there", 5000ms));
    EXPECT_EQ(obs_source_get_width(capture), 0u);
    EXPECT_EQ(engine.render(capture, 16, 16).countOpaque(), 0u);
}

TEST(MonitorCapture, ShowsAWindowAtItsPlaceOnTheScreen)
{
    ObsTestEngine engine;
    ColourWindow target;
    ASSERT_TRUE(target.ok());

    obs_properties_t* props = obs_get_source_properties("monitor_capture");
    obs_property_t* list = obs_properties_get(props, "monitor");
    ASSERT_NE(list, nullptr);
    ASSERT_GE(obs_property_list_item_count(list), 1u);
    EXPECT_EQ(obs_property_list_item_int(list, 0), 0);
    obs_properties_destroy(props);

    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_int(settings, "monitor", 0);
    OBSSourceAutoRelease capture = obs_source_create("monitor_capture", "screen", settings, nullptr);
    Showing showing(capture);
    EXPECT_EQ(obs_source_get_width(capture), 1920u);
    EXPECT_EQ(obs_source_get_height(capture), 1080u);

    const Picture picture = engine.renderUntil(
        capture, [](const Picture& p) { return isMagenta(p.at(kLeft + kWidth / 2, kTop + kHeight / 2)); });
    ASSERT_FALSE(picture.empty());
    // The window covers x 50 to 249 and y 60 to 159, so (50, 60) and (249, 159) are its outermost
    // pixels, while (49, 59) and (250, 160) lie just outside.
    EXPECT_TRUE(isMagenta(picture.at(kLeft, kTop)));
    EXPECT_TRUE(isMagenta(picture.at(kLeft + kWidth - 1, kTop + kHeight - 1)));
    EXPECT_FALSE(isMagenta(picture.at(kLeft - 1, kTop - 1)));
    EXPECT_FALSE(isMagenta(picture.at(kLeft + kWidth, kTop + kHeight)));
}
