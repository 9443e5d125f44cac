/*
 * Reads a camera's formats, sizes and frame rates through V4L2 enumeration calls and picks the one
 * mode that suits a canvas and an output rate. offeredModes builds the list from the open device,
 * asking ratesOf for the rates of each size, and chooseMode then ranks that list without touching
 * the device. The ranking relies on each mode's rates being sorted fastest first, as ratesOf
 * leaves them. The describe functions turn a single mode or the whole list into text.
 */
#include "camera-modes.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace quorvel::camera {
namespace {

// Formats we show: libobs takes these raw ones as they are, and MJPEG we
// decode.
constexpr uint32_t kShown[] = {V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,  V4L2_PIX_FMT_NV12,
                               V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_MJPEG};

// A fourcc holds its first character in the lowest byte, so shifting upwards by 8 bits yields the
// characters in reading order.
std::string fourccName(uint32_t fourcc)
{
    std::string name;
    for (int shift = 0; shift < 32; shift += 8)
        name += char((fourcc >> shift) & 0xff);
    return name;
}

std::string rateText(double rate)
{
    // Four significant digits hide the rounding of interval fractions: 10000000/333333 prints as
    // 30, while 30000/1001 still prints as 29.97.
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", rate);
    return text;
}

// Cameras state rates as frame intervals, 30 fps as 333333/10000000 and the
// like: a rate within 1 % counts as the output's.
bool fastEnough(double rate, double outputRate)
{
    return rate >= outputRate * 0.99;
}

// The rate to set for a size: the slowest that is fast enough, else the
// fastest there is.
double rateFor(const CameraMode& mode, double outputRate)
{
    // Needs a non-empty list, sorted fastest first. Each later match is slower and replaces the
    // one before: of 60, 30 and 15 with an output at 30, the result is 30. With an output at 120
    // nothing matches and the front, 60, stays.
    double best = mode.rates.front();
    for (double rate : mode.rates)
        if (fastEnough(rate, outputRate))
            best = rate;
    return best;
}

std::vector<double> ratesOf(int fd, uint32_t fourcc, uint32_t width, uint32_t height)
{
    std::vector<double> rates;
    v4l2_frmivalenum interval = {};
    interval.pixel_format = fourcc;
    interval.width = width;
    interval.height = height;
    // The driver ends the enumeration by failing the call for an index past the last entry; any
    // other error ends it too, leaving the rates read so far.
    for (interval.index = 0; retryingIoctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // The interval is seconds per frame, so the rate is its inverse; a zero numerator
            // would divide by zero and is skipped.
            if (interval.discrete.numerator > 0)
                rates.push_back(double(interval.discrete.denominator) / interval.discrete.numerator);
            continue;
        }
        // A range of intervals: its shortest is the fastest rate, its longest the slowest.
        if (interval.stepwise.min.numerator > 0)
            rates.push_back(double(interval.stepwise.min.denominator) / interval.stepwise.min.numerator);
        if (interval.stepwise.max.numerator > 0)
            rates.push_back(double(interval.stepwise.max.denominator) / interval.stepwise.max.numerator);
        // A range is described whole by its first entry. Only its two ends enter the list, not the
        // rates between them.
        break;
    }
    std::sort(rates.begin(), rates.end(), std::greater<>());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

// The largest size in [low, high] on the step's grid not above the limit.
uint32_t inRange(uint32_t low, uint32_t high, uint32_t step, uint32_t limit)
{
    if (limit <= low)
        return low;
    const uint32_t value = std::min(high, limit);
    // Rounds down to the grid that starts at low, not at zero: with low 160, step 16 and limit
    // 1000, 840 % 16 is 8, giving 992. A step of 0 counts as 1 to keep the modulo defined.
    return value - (value - low) % std::max<uint32_t>(step, 1);
}

} // namespace

int retryingIoctl(int fd, unsigned long request, void* argument)
{
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

bool CameraMode::compressed() const
{
    return fourcc == V4L2_PIX_FMT_MJPEG;
}

std::string describe(uint32_t fourcc, uint32_t width, uint32_t height, double rate)
{
    return fourccName(fourcc) + " " + std::to_string(width) + "x" + std::to_string(height) + " at " +
           rateText(rate) + " fps";
}

std::string describe(const std::vector<CameraMode>& offered)
{
    std::string text;
    for (const auto& mode : offered) {
        if (!text.empty())
            text += ", ";
        text += fourccName(mode.fourcc) + " " + std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@";
        for (size_t i = 0; i < mode.rates.size(); ++i)
            text += (i ? "/" : "") + rateText(mode.rates[i]);
    }
    return text.empty() ? "nothing we can show" : text;
}

bool chooseMode(const std::vector<CameraMode>& offered, uint32_t canvasWidth, uint32_t canvasHeight,
                double outputRate, ModeChoice& choice)
{
    const CameraMode* best = nullptr;
    double bestRate = 0;
    // Orders two candidates; true when the first is the better.
    auto area = [](const CameraMode& m) { return uint64_t(m.width) * m.height; };
    // The order of the tests is the order of importance: fitting the canvas, then speed, then
    // area. A 1280x720 mode at 30 thus beats 1920x1080 at 5 for a 30 fps output.
    auto better = [&](const CameraMode& a, double rateA, const CameraMode& b, double rateB) {
        const bool fitsA = a.width <= canvasWidth && a.height <= canvasHeight;
        const bool fitsB = b.width <= canvasWidth && b.height <= canvasHeight;
        if (fitsA != fitsB)
            return fitsA;
        if (!fitsA) { // only larger sizes: the smallest
            if (area(a) != area(b))
                return area(a) < area(b);
        } else {
            const bool fastA = fastEnough(rateA, outputRate), fastB = fastEnough(rateB, outputRate);
            if (fastA != fastB)
                return fastA;
            if (!fastA && std::abs(rateA - rateB) > 0.01) // none fast enough: the fastest
                return rateA > rateB;
            if (area(a) != area(b))
                return area(a) > area(b);
        }
        // Both candidates have the same area from here on, so only rate and format can still
        // separate them.
        const bool fastA = fastEnough(rateA, outputRate), fastB = fastEnough(rateB, outputRate);
        if (fastA != fastB)
            return fastA;
        if (!fastA && std::abs(rateA - rateB) > 0.01)
            return rateA > rateB;
        if (a.compressed() != b.compressed())
            return !a.compressed();
        // Near-equal rates give false, so the mode offered first keeps its place.
        return rateA > rateB + 0.01;
    };
    for (const auto& mode : offered) {
        // rateFor reads the first rate unchecked, so modes without rates must be dropped before
        // it.
        if (mode.rates.empty() || mode.width == 0 || mode.height == 0)
            continue;
        const double rate = rateFor(mode, outputRate);
        if (!best || better(mode, rate, *best, bestRate))
            best = &mode, bestRate = rate;
    }
    if (!best)
        return false;
    // best points into offered, so the mode is copied out; when nothing qualifies, choice is left
    // as it was.
    choice.mode = *best;
    choice.rate = bestRate;
    return true;
}

std::vector<CameraMode> offeredModes(int fd, uint32_t canvasWidth, uint32_t canvasHeight)
{
    std::vector<CameraMode> modes;
    v4l2_fmtdesc format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (format.index = 0; retryingIoctl(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        const uint32_t fourcc = format.pixelformat;
        if (std::find(std::begin(kShown), std::end(kShown), fourcc) == std::end(kShown))
            continue;
        // Keeps a size once per format and only with a known rate. Both sizes taken from a range
        // coincide when the canvas is no larger than its minimum.
        auto add = [&](uint32_t width, uint32_t height) {
            auto rates = ratesOf(fd, fourcc, width, height);
            if (!rates.empty() && std::none_of(modes.begin(), modes.end(), [&](const CameraMode& m) {
                    return m.fourcc == fourcc && m.width == width && m.height == height;
                }))
                modes.push_back({fourcc, width, height, std::move(rates)});
        };
        v4l2_frmsizeenum size = {};
        size.pixel_format = fourcc;
        for (size.index = 0; retryingIoctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                add(size.discrete.width, size.discrete.height);
                continue;
            }
            const auto& range = size.stepwise;
            const bool continuous = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
            // A continuous range allows every size, hence a grid of 1.
            const uint32_t stepW = continuous ? 1 : range.step_width, stepH = continuous ? 1 : range.step_height;
            add(inRange(range.min_width, range.max_width, stepW, canvasWidth),
                inRange(range.min_height, range.max_height, stepH, canvasHeight));
            add(range.min_width, range.min_height);
            break;
        }
    }
    return modes;
}

} // namespace quorvel::camera
