/*
 * Brings up libobs on a private X server and home folder, and gives tests its log and rendered
 * pixels. The constructor runs start(), which builds from the outside in: home, X server, display,
 * libobs, video, audio, modules. stop() takes this down in reverse and also cleans up after a
 * start that failed halfway. Log lines arrive through a static handler that finds the engine by
 * its param pointer and stores them under logMutex_, where the log queries read them.
 */
#include "ObsTestEngine.h"

#include "ModuleLoader.h"

#include <graphics/graphics.h>
#include <graphics/vec4.h>
#include <obs-nix-platform.h>
#include <util/base.h>

#include <X11/Xlib.h>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace quorvel::test {

size_t Picture::countOpaque(uint8_t alphaAbove) const
{
    // Alpha is the last of each pixel's four bytes, hence the start at 3 and the step of 4. With a
    // threshold of 0, each pixel that isn't fully transparent counts.
    size_t count = 0;
    for (size_t i = 3; i < rgba.size(); i += 4)
        count += rgba[i] > alphaAbove;
    return count;
}

void ObsTestEngine::logHandler(int level, const char* format, va_list args, void* param)
{
    // vsnprintf() cuts a longer message to 8191 characters and a terminating zero.
    char text[8192];
    std::vsnprintf(text, sizeof(text), format, args);
    auto* engine = static_cast<ObsTestEngine*>(param);
    {
        std::lock_guard<std::mutex> lock(engine->logMutex_);
        engine->log_.push_back({level, text});
    }
    // Trouble goes to the test's output as well, where a failing run shows it.
    if (level <= LOG_WARNING)
        std::fprintf(stderr, "libobs[%d]: %s\n", level, text);
}

ObsTestEngine::ObsTestEngine(ObsEngineOptions options)
    : options_(std::move(options))
{
    // A constructor that throws never gets its destructor run, so the cleanup has to happen here.
    try {
        start();
    } catch (...) {
        stop(); // a half-started engine must not outlive the failed test
        throw;
    }
}

void ObsTestEngine::start()
{
    home_ = std::make_unique<TempHome>();
    xvfb_ = std::make_unique<XvfbServer>(options_.windowManager);
    display_ = XOpenDisplay(xvfb_->display().c_str());
    if (!display_)
        throw std::runtime_error("cannot open X display " + xvfb_->display());

    // Installed before obs_startup() so that startup messages are recorded too. The platform and
    // display must also be set by then, as libobs uses them while starting.
    base_set_log_handler(&ObsTestEngine::logHandler, this);
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display_);

    const std::string moduleConfig = home_->configHome() + "/plugin_config";
    if (!obs_startup("en-US", moduleConfig.c_str(), nullptr))
        throw std::runtime_error("obs_startup failed");
    // Set as soon as libobs is up, so that a failure in the video or audio setup below still leads
    // stop() to shut it down.
    started_ = true;

    obs_video_info video = {};
    video.graphics_module = "libobs-opengl";
    video.fps_num = options_.fps;
    video.fps_den = 1;
    video.base_width = video.output_width = options_.width;
    video.base_height = video.output_height = options_.height;
    video.output_format = VIDEO_FORMAT_NV12;
    video.adapter = 0;
    video.gpu_conversion = true; // without it output frames come out green
    video.colorspace = VIDEO_CS_709;
    video.range = VIDEO_RANGE_PARTIAL;
    video.scale_type = OBS_SCALE_BICUBIC;
    const int videoResult = obs_reset_video(&video);
    if (videoResult != OBS_VIDEO_SUCCESS)
        throw std::runtime_error("obs_reset_video failed: " + std::to_string(videoResult));

    obs_audio_info audio = {};
    audio.samples_per_sec = 48000;
    audio.speakers = SPEAKERS_STEREO;
    if (!obs_reset_audio(&audio))
        throw std::runtime_error("obs_reset_audio failed");

    if (options_.loadModules) {
        for (const auto& [bin, data] : options_.extraModulePaths)
            obs_add_module_path(bin.c_str(), data.c_str());
        const std::string stage = stageDir();
        obs_add_module_path((stage + "/obs-plugins/64bit").c_str(),
                            (stage + "/data/obs-plugins/%module%").c_str());
        quorvel::obs::loadAllModulesOnce();
    }
}

ObsTestEngine::~ObsTestEngine()
{
    stop();
}

// Copes with any half-started state. libobs goes first, as it renders through the display; the
// display is closed before its X server ends.
void ObsTestEngine::stop()
{
    if (started_) {
        // An output channel holds a reference to its source, which has to be dropped before the
        // shutdown.
        for (uint32_t channel = 0; channel < MAX_CHANNELS; ++channel)
            obs_set_output_source(channel, nullptr);
        obs_shutdown();
        started_ = false;
        // As the program reports it: what libobs still holds once the
        // engine is gone (holders declared after the engine are released).
        std::fprintf(stderr, "libobs: Number of memory leaks: %ld\n", bnum_allocs());
    }
    // From here on no log line can reach this engine through the pointer given in start().
    base_set_log_handler(nullptr, nullptr);
    if (display_)
        XCloseDisplay(display_);
    display_ = nullptr;
    xvfb_.reset();
    home_.reset();
}

Picture ObsTestEngine::render(obs_source_t* source, uint32_t width, uint32_t height)
{
    Picture picture;
    if (!source)
        return picture;
    // One zero is enough to take both sizes from the source: asking for 640x0 from a 320x240
    // source renders 320x240.
    if (!width || !height) {
        width = obs_source_get_width(source);
        height = obs_source_get_height(source);
    }
    if (!width || !height)
        return picture;

    // gs_ calls need the graphics context, which is held until obs_leave_graphics(); failures in
    // between skip ahead to the cleanup and return an empty picture.
    obs_enter_graphics();
    gs_texrender_t* texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    gs_stagesurf_t* stage = gs_stagesurface_create(width, height, GS_RGBA);
    if (texrender && stage && gs_texrender_begin(texrender, width, height)) {
        vec4 clear;
        vec4_zero(&clear);
        // Transparent black, so pixels that the source doesn't cover read back with alpha 0.
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
        gs_blend_state_push();
        // Colour is weighted by alpha, but alpha itself is added with factor one: a
        // half-transparent pixel on the cleared target keeps alpha 0.5, where a source-alpha
        // factor would give 0.25.
        gs_blend_function_separate(GS_BLEND_SRCALPHA, GS_BLEND_INVSRCALPHA, GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
        obs_source_video_render(source);
        gs_blend_state_pop();
        gs_texrender_end(texrender);

        // A render target can't be read directly by the CPU, so it is copied to a staging surface
        // and mapped.
        gs_stage_texture(stage, gs_texrender_get_texture(texrender));
        uint8_t* data = nullptr;
        uint32_t linesize = 0;
        if (gs_stagesurface_map(stage, &data, &linesize)) {
            picture.width = width;
            picture.height = height;
            picture.rgba.resize(size_t(width) * height * 4);
            // Copied row by row because linesize may include padding: at width 100 a row has 400
            // bytes of pixels, while the next may start 512 bytes on.
            for (uint32_t y = 0; y < height; ++y)
                std::copy_n(data + size_t(y) * linesize, size_t(width) * 4, &picture.rgba[size_t(y) * width * 4]);
            gs_stagesurface_unmap(stage);
        }
    }
    gs_stagesurface_destroy(stage);
    gs_texrender_destroy(texrender);
    obs_leave_graphics();
    return picture;
}

// The condition never sees an empty picture, so it may use at() within the size. After a timeout
// the result may be empty or fail the condition, so callers must check it.
Picture ObsTestEngine::renderUntil(obs_source_t* source, const std::function<bool(const Picture&)>& condition,
                                   std::chrono::milliseconds timeout, uint32_t width, uint32_t height)
{
    Picture picture;
    waitUntil(
        [&] {
            picture = render(source, width, height);
            return !picture.empty() && condition(picture);
        },
        timeout, 50ms);
    return picture;
}

std::vector<LogLine> ObsTestEngine::logLines() const
{
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
}

// Lower levels are more severe: LOG_WARNING as atMost counts errors and warnings but not
// information.
size_t ObsTestEngine::countLog(const std::string& text, int atMost) const
{
    std::lock_guard<std::mutex> lock(logMutex_);
    size_t count = 0;
    for (const auto& line : log_)
        count += line.level <= atMost && line.text.find(text) != std::string::npos;
    return count;
}

// The lock is taken inside each countLog() call, so libobs can log between tries. Lines from
// before the call count too.
bool ObsTestEngine::waitForLog(const std::string& text, std::chrono::milliseconds timeout, int atMost) const
{
    return waitUntil([&] { return countLog(text, atMost) > 0; }, timeout);
}

} // namespace quorvel::test
