// CPU per encoded frame: our obs_x264, called through libobs's encoder
// interface (the callbacks the module registers), against
// `ffmpeg -c:v libx264` with the same preset, bitrate, buffer and key-frame
// interval, on the same raw 1280x720 NV12 frames. No rendering runs: the
// encoder gets a bare libobs video output for its format.
//
// Both sides are timed the same way: each is a process of its own (this
// program again, in its "obs" mode, or ffmpeg) reading the same raw file,
// timed whole from wait4, with the CPUs this bench runs on (pin it with
// taskset: x264 sizes its thread pool by them). Each side puts out the same
// number of encoded frames. The rounds alternate which side goes first.
//
// Usage: taskset -c 4-7 bench_x264_encode [distinct frames, default 150]
//                                         [loops, default 4] [rounds, default 5]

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
#include <unistd.h>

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
};

double childCpu(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error(argv[0] + " did not start");
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
    return cpuSeconds(usage);
}

// The "obs" mode: libobs with our x264 module alone, fed from the raw file
// until the encoder has put out `total` frames (it holds a few back for its
// look-ahead, and libobs never flushes it).
int encodeWithObsX264(const std::string& rawFile, int total)
{
    Display* display = XOpenDisplay(nullptr);
    base_set_log_handler(quietLog, nullptr);
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display);
    const char* home = std::getenv("HOME");
    if (!obs_startup("en-US", (std::string(home ? home : "/tmp") + "/.config/bench-x264").c_str(), nullptr))
        throw std::runtime_error("obs_startup failed");
    const std::string stage = quorvel::test::stageDir();
    obs_module_t* module = nullptr;
    if (obs_open_module(&module, (stage + "/obs-plugins/64bit/quorvel-x264.so").c_str(),
                        (stage + "/data/obs-plugins/quorvel-x264").c_str()) != MODULE_SUCCESS ||
        !obs_init_module(module) || !x264Captured)
        throw std::runtime_error("obs_x264 was not registered");

    std::vector<std::vector<uint8_t>> frames;
    {
        std::ifstream in(rawFile, std::ios::binary);
        std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2);
        while (in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size())))
            frames.push_back(frame);
    }
    if (frames.empty())
        throw std::runtime_error("no frames in " + rawFile);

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

    int fed = 0;
    int packets = 0;
    while (packets < total) {
        const auto& raw = frames[size_t(fed) % frames.size()];
        encoder_frame frame = {};
        frame.data[0] = const_cast<uint8_t*>(raw.data());
        frame.data[1] = const_cast<uint8_t*>(raw.data()) + kWidth * kHeight;
        frame.linesize[0] = frame.linesize[1] = kWidth;
        frame.frames = 1;
        frame.pts = fed++;
        encoder_packet packet = {};
        bool received = false;
        if (!x264Info.encode(data, &frame, &packet, &received))
            throw std::runtime_error("encoding failed");
        packets += received;
    }

    x264Info.destroy(data);
    obs_encoder_release(encoder);
    obs_data_release(settings);
    video_output_close(video);
    obs_shutdown();
    XCloseDisplay(display);
    return 0;
}

std::vector<std::string> ffmpegCommand(const std::string& rawFile, int loops)
{
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string rate = std::to_string(kBitrate) + "k";
    return {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
            "-f", "rawvideo", "-pix_fmt", "nv12", "-s", size, "-r", std::to_string(kFps),
            "-stream_loop", std::to_string(loops - 1), "-i", rawFile,
            "-c:v", "libx264", "-preset", kPreset, "-b:v", rate, "-maxrate", rate,
            "-bufsize", rate, "-g", std::to_string(kKeyintSec * kFps),
            "-x264-params", "filler=1", "-f", "null", "-"};
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return {values.front(), values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2, values.back()};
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
    try {
        if (argc == 4 && std::strcmp(argv[1], "obs") == 0)
            return encodeWithObsX264(argv[2], std::atoi(argv[3]));

        const int distinct = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150;
        const int loops = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
        const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
        const int total = distinct * loops;
        quorvel::test::TempHome home;
        quorvel::test::XvfbServer xvfb;

        std::fprintf(stderr, "making %d frames...\n", distinct);
        quorvel::test::TempDir dir("quorvel-bench");
        const std::string rawFile = dir.path() + "/frames.nv12";
        {
            std::ofstream out(rawFile, std::ios::binary);
            for (int i = 0; i < distinct; ++i) {
                const std::vector<uint8_t> frame = makeFrame(uint32_t(i));
                out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
            }
        }

        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        const std::string program(self, length > 0 ? size_t(length) : 0);
        std::vector<double> ours, theirs, ratios;
        for (int round = 0; round < rounds; ++round) {
            double obsCpu = 0;
            double ffmpegCpu = 0;
            for (int side = 0; side < 2; ++side) {
                if ((side + round) % 2 == 0)
                    obsCpu = childCpu({program, "obs", rawFile, std::to_string(total)});
                else
                    ffmpegCpu = childCpu(ffmpegCommand(rawFile, loops));
            }
            ours.push_back(obsCpu / total * 1000);
            theirs.push_back(ffmpegCpu / total * 1000);
            ratios.push_back(obsCpu / ffmpegCpu);
            std::fprintf(stderr, "round %d: obs_x264 %.2f CPU-s, ffmpeg %.2f CPU-s, ratio %.3f\n", round + 1,
                         obsCpu, ffmpegCpu, ratios.back());
        }
        const Spread o = spread(ours);
        const Spread f = spread(theirs);
        const Spread r = spread(ratios);
        std::printf("1280x720 NV12, %s, CBR %d kbps, key frame every %d s, %d frames out (%d distinct x %d) per "
                    "run, %d rounds, whole processes\n",
                    kPreset, kBitrate, kKeyintSec, total, distinct, loops, rounds);
        std::printf("obs_x264 (libobs encoder interface): median %.3f ms CPU per frame (min %.3f, max %.3f)\n",
                    o.median, o.min, o.max);
        std::printf("ffmpeg -c:v libx264: median %.3f ms CPU per frame (min %.3f, max %.3f)\n", f.median, f.min,
                    f.max);
        std::printf("obs_x264 / ffmpeg: median %.3f (min %.3f, max %.3f)\n", r.median, r.min, r.max);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_x264_encode: %s\n", error.what());
        return 1;
    }
}
