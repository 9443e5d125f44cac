#pragma once

// Which of a camera's modes fits the output: what the device offers, read
// through VIDIOC_ENUM_FMT, ENUM_FRAMESIZES and ENUM_FRAMEINTERVALS, and the
// choice among it.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::camera {

struct CameraMode {
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<double> rates; // frames per second the size runs at, fastest first

    bool compressed() const;
};

// "MJPG 1920x1080 at 30 fps"
std::string describe(uint32_t fourcc, uint32_t width, uint32_t height, double rate);
// "YUYV 640x480@30/15, MJPG 1920x1080@30"
std::string describe(const std::vector<CameraMode>& offered);

struct ModeChoice {
    CameraMode mode;
    double rate = 0; // the one to set
};

// The largest size not above the canvas that runs at least at the output's
// rate, raw where a raw format does, else MJPEG. Where no size that fits is
// fast enough, the fastest of those that fit; where none fits at all, the
// smallest. No choice when nothing we can show is offered.
bool chooseMode(const std::vector<CameraMode>& offered, uint32_t canvasWidth, uint32_t canvasHeight,
                double outputRate, ModeChoice& choice);

// What the device behind fd offers in the formats we can show. Size ranges
// (stepwise, continuous) give the sizes that matter for this canvas: the
// largest in the range not above it, and the range's smallest.
std::vector<CameraMode> offeredModes(int fd, uint32_t canvasWidth, uint32_t canvasHeight);

int retryingIoctl(int fd, unsigned long request, void* argument);

} // namespace quorvel::camera
