// CPU per encoded frame: our obs_x264, called through libobs's encoder
// interface (the callbacks the module registers), against
// `ffmpeg -c:v libx264` with the same preset, bitrate, buffer and key-frame
// interval, on the same raw 1280x720 NV12 frames. No rendering runs: the
// encoder gets a bare libobs video output for its format.
//
// Usage: bench_x264_encode [distinct frames, default 150] [loops, default 4]

#include "TestSupport.h"

#include <obs-module.h>
#include <obs-nix-platform.h>
#include <obs.h>
#include <util/base.h>

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kFps = 30;
constexpr int kBitrate = 2500;
constexpr int kKeyintSec = 2;
const char* const kPreset = "veryfast";

obs_encoder_info x264Info = {};
bool x264Captured = false;

double cpuSeconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double selfCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// A bar sweeping over a gradient: motion for the encoder, the same frames
// for both contestants.
std::vector<uint8_t> makeFrame(uint32_t index)
{
    std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2);
    const uint32_t bar = (index * 12) % kWidth;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            frame[y * kWidth + x] = (x >= bar && x < bar + kWidth / 8) ? 235 : uint8_t(16 + (x + y + index) % 200);
    uint8_t* chroma = frame.data() + kWidth * kHeight;
    for (uint32_t y = 0; y < kHeight / 2; ++y)
        for (uint32_t x = 0; x < kWidth / 2; ++x) {
            chroma[y * kWidth + 2 * x] = uint8_t(128 + 60 * std::sin((x + index) / 40.0));
            chroma[y * kWidth + 2 * x + 1] = uint8_t(128 + 60 * std::cos((y + index) / 30.0));
        }
    return frame;
}

void quietLog(int level, const char* format, va_list args, void*)
{
    if (level <= LOG_WARNING) {
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    }
}

struct Result {
    double cpu = 0;
    int frames = 0;
    int packets = 0;
};

Result encodeWithObsX264(const std::vector<std::vector<uint8_t>>& frames, int loops)
{
    video_output_info info = {};
    info.name = "bench";
    info.format = VIDEO_FORMAT_NV12;
    info.fps_num = kFps;
    info.fps_den = 1;
    info.width = kWidth;
    info.height = kHeight;
    info.cache_size = 4;
    info.colorspace = VIDEO_CS_709;
    info.range = VIDEO_RANGE_PARTIAL;
    video_t* video = nullptr;
    if (video_output_open(&video, &info) != VIDEO_OUTPUT_SUCCESS)
        throw std::runtime_error("no video output");

    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "rate_control", "CBR");
    obs_data_set_int(settings, "bitrate", kBitrate);
    obs_data_set_int(settings, "keyint_sec", kKeyintSec);
    obs_data_set_string(settings, "preset", kPreset);
    obs_encoder_t* encoder = obs_video_encoder_create("obs_x264", "bench_h264", settings, nullptr);
    obs_encoder_set_video(encoder, video);
    obs_data_t* full = obs_encoder_get_settings(encoder); // defaults included
    void* data = x264Info.create(full, encoder);
    obs_data_release(full);
    if (!data)
        throw std::runtime_error("obs_x264 did not open");

    Result result;
    const double before = selfCpuSeconds();
    for (int loop = 0; loop < loops; ++loop)
        for (const auto& raw : frames) {
            encoder_frame frame = {};
            frame.data[0] = const_cast<uint8_t*>(raw.data());
            frame.data[1] = const_cast<uint8_t*>(raw.data()) + kWidth * kHeight;
            frame.linesize[0] = frame.linesize[1] = kWidth;
            frame.frames = 1;
            frame.pts = result.frames++;
            encoder_packet packet = {};
            bool received = false;
            if (!x264Info.encode(data, &frame, &packet, &received))
                throw std::runtime_error("encoding failed");
            result.packets += received;
        }
    result.cpu = selfCpuSeconds() - before;

    x264Info.destroy(data);
    obs_encoder_release(encoder);
    obs_data_release(settings);
    video_output_close(video);
    return result;
}

Result encodeWithFfmpeg(const std::string& rawFile, int distinct, int loops)
{
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string rate = std::to_string(kBitrate) + "k";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-f", "rawvideo", "-pix_fmt", "nv12", "-s", size, "-r", std::to_string(kFps),
                                     "-stream_loop", std::to_string(loops - 1), "-i", rawFile,
                                     "-c:v", "libx264", "-preset", kPreset, "-b:v", rate, "-maxrate", rate,
                                     "-bufsize", rate, "-g", std::to_string(kKeyintSec * kFps),
                                     "-x264-params", "filler=1", "-f", "null", "-"};
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("ffmpeg did not start");
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ffmpeg failed");
    Result result;
    result.cpu = cpuSeconds(usage);
    result.frames = result.packets = distinct * loops;
    return result;
}

} // namespace

// Takes a copy of obs_x264's callbacks as the module registers them, then
// hands the registration on to libobs.
extern "C" void obs_register_encoder_s(const obs_encoder_info* info, size_t size)
{
    using Register = void (*)(const obs_encoder_info*, size_t);
    static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "obs_register_encoder_s"));
    if (std::strcmp(info->id, "obs_x264") == 0) {
        std::memcpy(&x264Info, info, std::min(size, sizeof x264Info));
        x264Captured = true;
    }
    next(info, size);
}

int main(int argc, char** argv)
{
    const int distinct = argc > 1 ? std::atoi(argv[1]) : 150;
    const int loops = argc > 2 ? std::atoi(argv[2]) : 4;
    try {
        quorvel::test::TempHome home;
        quorvel::test::XvfbServer xvfb;
        Display* display = XOpenDisplay(xvfb.display().c_str());
        base_set_log_handler(quietLog, nullptr);
        obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
        obs_set_nix_platform_display(display);
        if (!obs_startup("en-US", (home.configHome() + "/plugin_config").c_str(), nullptr))
            throw std::runtime_error("obs_startup failed");
        const std::string stage = quorvel::test::stageDir();
        obs_add_module_path((stage + "/obs-plugins/64bit").c_str(), (stage + "/data/obs-plugins/%module%").c_str());
        obs_load_all_modules();
        if (!x264Captured)
            throw std::runtime_error("obs_x264 was not registered");

        std::fprintf(stderr, "making %d frames...\n", distinct);
        std::vector<std::vector<uint8_t>> frames;
        quorvel::test::TempDir dir("quorvel-bench");
        const std::string rawFile = dir.path() + "/frames.nv12";
        {
            std::ofstream out(rawFile, std::ios::binary);
            for (int i = 0; i < distinct; ++i) {
                frames.push_back(makeFrame(uint32_t(i)));
                out.write(reinterpret_cast<const char*>(frames.back().data()), std::streamsize(frames.back().size()));
            }
        }

        const Result ours = encodeWithObsX264(frames, loops);
        const Result ffmpeg = encodeWithFfmpeg(rawFile, distinct, loops);
        const double oursPerFrame = ours.cpu / ours.frames * 1000;
        const double ffmpegPerFrame = ffmpeg.cpu / ffmpeg.frames * 1000;
        std::printf("1280x720 NV12, %s, CBR %d kbps, key frame every %d s, %d frames (%d distinct x %d)\n", kPreset,
                    kBitrate, kKeyintSec, ours.frames, distinct, loops);
        std::printf("obs_x264 (libobs encoder interface): %.3f ms CPU per frame (%d packets out)\n", oursPerFrame,
                    ours.packets);
        std::printf("ffmpeg -c:v libx264 (whole process): %.3f ms CPU per frame\n", ffmpegPerFrame);
        std::printf("obs_x264 / ffmpeg: %.1f %%\n", oursPerFrame / ffmpegPerFrame * 100);

        obs_shutdown();
        XCloseDisplay(display);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_x264_encode: %s\n", error.what());
        return 1;
    }
}
