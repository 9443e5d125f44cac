#pragma once

// What the engine bench's driver and its two contestants agree on: the
// stream they make, how long, and the lines a contestant prints for the
// driver to read. Each contestant is a process of its own; the driver
// times it whole.

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace engine_bench {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kFps = 30;
constexpr int kVideoKbps = 2500;
constexpr int kAudioKbps = 160;
// 30 s of stream: both sides stop after the same number of frames sent.
constexpr int kStreamFrames = 30 * int(kFps);
// How long an idle run stays up after its first frame, not live.
constexpr int kIdleSeconds = 10;

// The clock both the driver and the contestants read (libobs's own
// os_gettime_ns reads the same one).
inline uint64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ULL + uint64_t(now.tv_nsec);
}

inline double processCpuSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// Lines a contestant prints on standard output, one figure each.
inline void reportFirstFrame(uint64_t ns)
{
    std::printf("first-frame-ns %llu\n", static_cast<unsigned long long>(ns));
}

// The scene file is loaded: its sources made and its scene on the output
// (the bare side), or the main window up with a row per item (the program).
inline void reportLoaded(uint64_t ns)
{
    std::printf("loaded-ns %llu\n", static_cast<unsigned long long>(ns));
}

// After a load: how long writing the loaded scene back to its file took,
// and (the program) moving its top row to the bottom.
inline void reportSaved(double seconds)
{
    std::printf("saved-s %.6f\n", seconds);
}

inline void reportReordered(double seconds)
{
    std::printf("reordered-s %.6f\n", seconds);
}

inline void reportIdleCpu(double seconds)
{
    std::printf("idle-cpu-s %.4f\n", seconds);
}

inline void reportFramesSent(int frames)
{
    std::printf("frames-sent %d\n", frames);
}

} // namespace engine_bench
