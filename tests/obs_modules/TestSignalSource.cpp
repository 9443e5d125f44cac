/*
 * Makes a picture and a stereo tone from the clock and the frame time alone. libobs drives the
 * picture through callbacks: tick advances a position, and render reads it to place two bars over
 * a full-frame background. The sound comes from a thread that create starts and destroy stops, and
 * which pushes chunks at its own pace. Both sides share one heap-allocated SignalSource, passed
 * around as the data pointer; running is atomic because destroy clears it while the thread reads
 * it.
 */
#include "TestSignalSource.h"

#include <graphics/vec4.h>
#include <obs-module.h>
#include <util/platform.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace quorvel::test {
namespace {

constexpr uint32_t kSampleRate = 48000;
constexpr uint32_t kChunk = 480; // 10 ms

struct SignalSource {
    obs_source_t* source = nullptr;
    std::atomic<bool> running{true};
    std::thread audio;
    float position = 0; // of the moving bar, 0..1
};

void generateTone(SignalSource* signal)
{
    std::vector<float> samples(kChunk);
    uint64_t written = 0;
    const uint64_t start = os_gettime_ns();
    while (signal->running) {
        for (uint32_t i = 0; i < kChunk; ++i)
            samples[i] = 0.3f * std::sin(2.0f * float(M_PI) * 440.0f * float(written + i) / kSampleRate);
        obs_source_audio audio = {};
        audio.data[0] = reinterpret_cast<const uint8_t*>(samples.data());
        // The tone is the same on both sides, so the two planes point at one buffer.
        audio.data[1] = audio.data[0];
        audio.frames = kChunk;
        audio.speakers = SPEAKERS_STEREO;
        audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
        audio.samples_per_sec = kSampleRate;
        // Derived from the sample count, not the time of the call, so chunks join without gap or
        // overlap: after 480 samples the next stamp is 480 * 1e9 / 48000 = 10,000,000 ns later.
        audio.timestamp = start + written * 1000000000ULL / kSampleRate;
        obs_source_output_audio(signal->source, &audio);
        written += kChunk;
        // Paced by the clock so the tone keeps real time.
        const uint64_t due = start + written * 1000000000ULL / kSampleRate;
        const uint64_t now = os_gettime_ns();
        if (due > now)
            std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
    }
}

void fill(gs_effect_t* solid, uint32_t rgba, float x, float y, uint32_t width, uint32_t height)
{
    vec4 color;
    vec4_from_rgba(&color, rgba);
    gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &color);
    gs_matrix_push();
    gs_matrix_translate3f(x, y, 0.0f);
    while (gs_effect_loop(solid, "Solid"))
        gs_draw_sprite(nullptr, 0, width, height);
    gs_matrix_pop();
}

void* create(obs_data_t*, obs_source_t* source)
{
    auto* signal = new SignalSource;
    signal->source = source;
    // Started last, because the thread reads signal->source straight away.
    signal->audio = std::thread(generateTone, signal);
    return signal;
}

void destroy(void* data)
{
    auto* signal = static_cast<SignalSource*>(data);
    // The thread uses signal until it ends, so it must be told to stop and joined before the
    // delete. The loop sees the flag after its current chunk and sleep.
    signal->running = false;
    signal->audio.join();
    delete signal;
}

void tick(void* data, float seconds)
{
    auto* signal = static_cast<SignalSource*>(data);
    // A sweep takes four seconds, and fmod keeps the position below 1: 0.95 plus 0.4 s * 0.25
    // gives 1.05, which wraps to 0.05.
    signal->position = std::fmod(signal->position + seconds * 0.25f, 1.0f);
}

void render(void* data, gs_effect_t*)
{
    auto* signal = static_cast<SignalSource*>(data);
    obs_video_info video = {};
    obs_get_video_info(&video);
    const uint32_t w = video.base_width;
    const uint32_t h = video.base_height;
    gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    // The background goes first, as the bars are painted over it.
    fill(solid, 0xff603020, 0, 0, w, h);
    fill(solid, 0xff20c0f0, signal->position * float(w), 0, w / 8, h);
    fill(solid, 0xff40ff40, 0, signal->position * float(h), w, h / 10);
}

uint32_t baseWidth(void*)
{
    obs_video_info video = {};
    obs_get_video_info(&video);
    return video.base_width;
}

uint32_t baseHeight(void*)
{
    obs_video_info video = {};
    obs_get_video_info(&video);
    return video.base_height;
}

const char* name(void*)
{
    return "Test signal";
}

} // namespace

void registerTestSignalSource()
{
    obs_source_info info = {};
    info.id = "quorvel_test_signal";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_CUSTOM_DRAW;
    info.get_name = name;
    info.create = create;
    info.destroy = destroy;
    info.video_tick = tick;
    info.video_render = render;
    info.get_width = baseWidth;
    info.get_height = baseHeight;
    obs_register_source(&info);
}

} // namespace quorvel::test
