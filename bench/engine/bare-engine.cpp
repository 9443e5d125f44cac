// The bare side of the engine bench: libobs driven directly, no Qt, no
// window. It loads the same modules and the same scene file as the program,
// and either streams kStreamFrames frames of it (x264 veryfast CBR, AAC) to
// the given RTMP address or stays up idle for kIdleSeconds; or it only loads
// the scene and says when it has. With "preview" after the mode it also draws
// the canvas into a window of the main window's default preview size, with
// libobs's own display, as the floor of what a preview costs.
//
// Usage: bench_engine_bare stream[-preview] <scene.json> <modules folder> <rtmp url>
//        bench_engine_bare idle[-preview]|load <scene.json> <modules folder>

#include "BenchRun.h"
#include "ModuleLoader.h"

#include <obs-nix-platform.h>
#include <obs.hpp>
#include <util/base.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

using namespace engine_bench;
using namespace std::chrono_literals;

namespace {

std::atomic<uint64_t> firstFrameNs{0};
std::atomic<int> rendersStarted{0};

// libobs calls main render callbacks before it draws the scene, so the
// first call is the start of the scene's first frame, not its end. The
// program's side counts a preview frame that has drawn the scene; here the
// frame counts as drawn when the graphics thread starts the next one (the
// first frame of a fresh scene takes longer than a frame's interval, so
// the next starts as soon as it ends).
void markFirstFrame(void*, uint32_t, uint32_t)
{
    if (rendersStarted.fetch_add(1) != 1)
        return;
    uint64_t none = 0;
    firstFrameNs.compare_exchange_strong(none, monotonicNs());
}

// The main window's default preview: its widget's size and the canvas
// fitted inside it.
constexpr uint32_t kPreviewWidth = 570;
constexpr uint32_t kPreviewHeight = 417;
constexpr int kCanvasWidth = 550;
constexpr int kCanvasHeight = 309;

void drawCanvas(void*, uint32_t cx, uint32_t cy)
{
    gs_viewport_push();
    gs_projection_push();
    gs_ortho(0.0f, float(kWidth), 0.0f, float(kHeight), -100.0f, 100.0f);
    gs_set_viewport((int(cx) - kCanvasWidth) / 2, (int(cy) - kCanvasHeight) / 2, kCanvasWidth, kCanvasHeight);
    obs_render_main_texture();
    gs_projection_pop();
    gs_viewport_pop();
    uint64_t none = 0;
    firstFrameNs.compare_exchange_strong(none, monotonicNs());
}

// A plain X window with libobs's display drawing the canvas into it; the
// first frame is then the display's first drawing of the scene.
struct Preview {
    Display* x = nullptr;
    Window window = 0;
    OBSDisplay display;

    bool open(Display* connection)
    {
        x = connection;
        window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kPreviewWidth, kPreviewHeight, 0, 0, 0);
        XMapWindow(x, window);
        XSync(x, False);
        gs_init_data info = {};
        info.cx = kPreviewWidth;
        info.cy = kPreviewHeight;
        info.format = GS_BGRA;
        info.zsformat = GS_ZS_NONE;
        info.window.id = uint32_t(window);
        info.window.display = x;
        display = obs_display_create(&info, 0);
        if (!display)
            return false;
        obs_display_add_draw_callback(display, drawCanvas, nullptr);
        return true;
    }

    ~Preview()
    {
        if (display)
            obs_display_remove_draw_callback(display, drawCanvas, nullptr);
        display = nullptr;
        if (window)
            XDestroyWindow(x, window);
    }
};

void quietLog(int level, const char* format, va_list args, void*)
{
    if (level <= LOG_ERROR) {
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    }
}

// Sleeps between looks: the waiting costs this side nothing measurable.
bool sleepUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

int failed(const char* why)
{
    std::fprintf(stderr, "bench_engine_bare: %s\n", why);
    return 2;
}

bool resetEngine()
{
    obs_audio_info audio = {48000, SPEAKERS_STEREO};
    if (!obs_reset_audio(&audio))
        return false;
    // The program's profile defaults for this canvas.
    obs_video_info video = {};
    video.graphics_module = "libobs-opengl";
    video.fps_num = kFps;
    video.fps_den = 1;
    video.base_width = video.output_width = kWidth;
    video.base_height = video.output_height = kHeight;
    video.output_format = VIDEO_FORMAT_NV12;
    video.gpu_conversion = true;
    video.colorspace = VIDEO_CS_601;
    video.range = VIDEO_RANGE_PARTIAL;
    video.scale_type = OBS_SCALE_BICUBIC;
    return obs_reset_video(&video) == OBS_VIDEO_SUCCESS;
}

// libobs drops what it loaded once the call returns; the scene named
// current goes on output channel 0, which keeps it (and its items) alive.
bool loadScene(const char* path)
{
    OBSDataAutoRelease data = obs_data_create_from_json_file(path);
    if (!data)
        return false;
    OBSDataArrayAutoRelease sources = obs_data_get_array(data, "sources");
    std::string current = obs_data_get_string(data, "current_scene");
    obs_load_sources(
        sources,
        [](void* name, obs_source_t* source) {
            if (obs_scene_from_source(source) && *static_cast<std::string*>(name) == obs_source_get_name(source))
                obs_set_output_source(0, source);
        },
        &current);
    OBSSourceAutoRelease scene = obs_get_output_source(0);
    return scene != nullptr;
}

// libobs's own save of every source into the scene file, as a program saves
// its scene collection.
void saveScene(const char* path)
{
    const uint64_t start = monotonicNs();
    OBSDataAutoRelease data = obs_data_create();
    OBSDataArrayAutoRelease sources = obs_save_sources();
    obs_data_set_string(data, "current_scene", "Scene");
    obs_data_set_array(data, "sources", sources);
    obs_data_save_json_safe(data, path, "tmp", "bak");
    reportSaved(double(monotonicNs() - start) / 1e9);
}

int stream(const std::string& url)
{
    OBSDataAutoRelease videoSettings = obs_data_create();
    obs_data_set_string(videoSettings, "rate_control", "CBR");
    obs_data_set_int(videoSettings, "bitrate", kVideoKbps);
    OBSDataAutoRelease audioSettings = obs_data_create();
    obs_data_set_string(audioSettings, "rate_control", "CBR");
    obs_data_set_int(audioSettings, "bitrate", kAudioKbps);
    OBSDataAutoRelease serviceSettings = obs_data_create();
    obs_data_set_string(serviceSettings, "server", url.c_str());
    OBSServiceAutoRelease service = obs_service_create("rtmp_custom", "service", serviceSettings, nullptr);
    obs_service_apply_encoder_settings(service, videoSettings, audioSettings);

    OBSEncoderAutoRelease videoEncoder = obs_video_encoder_create("obs_x264", "video", videoSettings, nullptr);
    OBSEncoderAutoRelease audioEncoder = obs_audio_encoder_create("ffmpeg_aac", "audio", audioSettings, 0, nullptr);
    if (!videoEncoder || !audioEncoder)
        return failed("no encoders");
    obs_encoder_set_video(videoEncoder, obs_get_video());
    obs_encoder_set_audio(audioEncoder, obs_get_audio());
    OBSOutputAutoRelease output = obs_output_create("rtmp_output", "stream", nullptr, nullptr);
    obs_output_set_video_encoder(output, videoEncoder);
    obs_output_set_audio_encoder(output, audioEncoder, 0);
    obs_output_set_service(output, service);
    if (!obs_output_start(output))
        return failed("the stream did not start");
    const bool sent = sleepUntil([&] { return obs_output_get_total_frames(output) >= kStreamFrames; }, 120s);
    reportFramesSent(obs_output_get_total_frames(output));
    obs_output_stop(output);
    sleepUntil([&] { return !obs_output_active(output); }, 20s);
    return sent ? 0 : 4;
}

int idle()
{
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    reportIdleCpu(processCpuSeconds() - before);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool withPreview = mode == "stream-preview" || mode == "idle-preview";
    const bool streaming = argc == 5 && (mode == "stream" || mode == "stream-preview");
    const bool loadOnly = argc == 4 && mode == "load";
    if (!streaming && !loadOnly && !(argc == 4 && (mode == "idle" || mode == "idle-preview"))) {
        std::fprintf(stderr, "usage: %s stream[-preview]|idle[-preview]|load <scene.json> <modules folder> [rtmp url]\n",
                     argv[0]);
        return 1;
    }
    // libobs's graphics thread shares the connection with this one.
    XInitThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return failed("no X display");
    base_set_log_handler(quietLog, nullptr);
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display);
    const char* home = std::getenv("HOME");
    const std::string moduleConfig = std::string(home ? home : "/tmp") + "/.config/bare-engine";
    if (!obs_startup("zh-CN", moduleConfig.c_str(), nullptr))
        return failed("libobs did not start");
    int result = 2;
    if (!resetEngine()) {
        failed("no audio or video");
    } else {
        const std::string modules = argv[3];
        obs_add_module_path((modules + "/obs-plugins/64bit").c_str(),
                            (modules + "/data/obs-plugins/%module%").c_str());
        quorvel::obs::loadAllModulesOnce();
        // Counted from the scene's first frame, as the program's preview
        // shows its scene first.
        const bool loaded = loadScene(argv[2]);
        if (loaded)
            reportLoaded(monotonicNs());
        Preview preview;
        obs_add_main_render_callback(markFirstFrame, nullptr);
        if (withPreview && !preview.open(display)) {
            failed("no preview display");
        } else if (!loaded) {
            failed("no scene in the scene file");
        } else if (loadOnly) {
            saveScene(argv[2]);
            result = 0;
        } else if (!sleepUntil([] { return firstFrameNs.load() != 0; }, 20s)) {
            failed("no frame rendered");
        } else {
            reportFirstFrame(firstFrameNs.load());
            result = streaming ? stream(argv[4]) : idle();
        }
        obs_remove_main_render_callback(markFirstFrame, nullptr);
        obs_set_output_source(0, nullptr);
    }
    obs_shutdown();
    XCloseDisplay(display);
    return result;
}
