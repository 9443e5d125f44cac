// Whole-process CPU of streaming a fixed scene: libobs renders the moving
// picture with the tone at 1280x720, 30 fps, our obs_x264 (CBR 2500 kbps,
// veryfast) and ffmpeg_aac (160 kbps) encode it, and rtmp_output sends it to
// nginx-rtmp on loopback for 30 s (or the seconds given).
//
// Usage: bench_stream_cpu [seconds, default 30]

#include "ObsTestEngine.h"
#include "RtmpServer.h"
#include "TestSignalSource.h"

#include <obs.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

using namespace quorvel::test;

namespace {

// User plus system time over all threads of this process so far, so callers subtract two readings.
// Child processes are not included.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    try {
        RtmpServer server;
        ObsEngineOptions options;
        options.width = 1280;
        options.height = 720;
        options.fps = 30;
        // Built before the scene, encoders and output, and therefore destroyed after them, so
        // their references are released while libobs still runs.
        ObsTestEngine engine(options);
        registerTestSignalSource();

        OBSSceneAutoRelease scene = obs_scene_create("bench");
        OBSSourceAutoRelease signal = obs_source_create("quorvel_test_signal", "signal", nullptr, nullptr);
        obs_scene_add(scene, signal);
        // Channel 0 makes the scene part of the rendered output and holds its own reference to it,
        // which is why the channel is cleared at the end.
        obs_set_output_source(0, obs_scene_get_source(scene));

        OBSDataAutoRelease videoSettings = obs_data_create();
        obs_data_set_string(videoSettings, "rate_control", "CBR");
        obs_data_set_int(videoSettings, "bitrate", 2500);
        // Two seconds at 30 fps is a key frame every 60 frames. No preset is set here, so the
        // encoder's default applies.
        obs_data_set_int(videoSettings, "keyint_sec", 2);
        OBSEncoderAutoRelease video = obs_video_encoder_create("obs_x264", "bench_h264", videoSettings, nullptr);
        OBSDataAutoRelease audioSettings = obs_data_create();
        obs_data_set_int(audioSettings, "bitrate", 160);
        OBSEncoderAutoRelease audio = obs_audio_encoder_create("ffmpeg_aac", "bench_aac", audioSettings, 0, nullptr);
        obs_encoder_set_video(video, obs_get_video());
        obs_encoder_set_audio(audio, obs_get_audio());

        OBSDataAutoRelease serviceSettings = obs_data_create();
        obs_data_set_string(serviceSettings, "server", (server.url() + "/bench").c_str());
        OBSServiceAutoRelease service = obs_service_create("rtmp_custom", "bench", serviceSettings, nullptr);
        OBSOutputAutoRelease output = obs_output_create("rtmp_output", "bench_stream", nullptr, nullptr);
        obs_output_set_video_encoder(output, video);
        obs_output_set_audio_encoder(output, audio, 0);
        obs_output_set_service(output, service);

        // The idle engine (rendering, no encoding) as the baseline.
        const double idleStart = cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // CPU seconds per second of wall time, which is cores in use: 1.5 CPU s over the 5 s gives
        // 0.30.
        const double idlePerSecond = (cpuSeconds() - idleStart) / 5;

        // A successful start only means that connecting has begun. Waiting for the first frame
        // keeps the connection and encoder start-up out of the measured span.
        if (!obs_output_start(output) ||
            !waitUntil([&] { return obs_output_get_total_frames(output) > 0; }, 15000ms))
            throw std::runtime_error("the stream did not start");
        const double start = cpuSeconds();
        // This counter belongs to the whole engine and already includes the idle period, so only
        // its growth is reported.
        const uint32_t laggedBefore = obs_get_lagged_frames();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double used = cpuSeconds() - start;
        // The output's totals count from its own start and are read before the stop, while the
        // output is still live.
        const int frames = obs_output_get_total_frames(output);
        const int dropped = obs_output_get_frames_dropped(output);
        const uint64_t bytes = obs_output_get_total_bytes(output);
        const uint32_t lagged = obs_get_lagged_frames() - laggedBefore;
        obs_output_stop(output);
        // The stop is asynchronous, so the output is given up to 15 s to go inactive before the
        // scene is taken away and the references are dropped.
        waitUntil([&] { return !obs_output_active(output); }, 15000ms);
        obs_set_output_source(0, nullptr);

        std::printf("streamed %d s of 1280x720 at 30 fps to nginx-rtmp on loopback\n", seconds);
        // Rendering is part of the streaming figure, and the idle baseline is printed beside it,
        // not subtracted. 15 CPU s over 30 s reads as 0.50 cores.
        std::printf("whole process: %.2f CPU s, %.2f cores (idle engine without the stream: %.2f cores)\n", used,
                    used / seconds, idlePerSecond);
        // Bytes become kilobits per second: 10,000,000 bytes in 30 s is about 2667 kbps.
        std::printf("frames sent %d, dropped %d, rendering lagged %u; %.0f kbps on the wire\n", frames, dropped,
                    lagged, double(bytes) * 8 / seconds / 1000);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_stream_cpu: %s\n", error.what());
        return 1;
    }
}
