#include "v4l2-device.h"

#include "Guard.h"

#include <util/platform.h>

#include <linux/videodev2.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvel::camera {
namespace {

int xioctl(int fd, unsigned long request, void* argument)
{
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

uint32_t captureCapabilities(const v4l2_capability& caps)
{
    return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
}

// Pixel formats libobs takes as they are, in order of preference.
struct FormatMap {
    uint32_t fourcc;
    video_format format;
};
constexpr FormatMap kFormats[] = {
    {V4L2_PIX_FMT_YUYV, VIDEO_FORMAT_YUY2}, {V4L2_PIX_FMT_UYVY, VIDEO_FORMAT_UYVY},
    {V4L2_PIX_FMT_NV12, VIDEO_FORMAT_NV12}, {V4L2_PIX_FMT_YUV420, VIDEO_FORMAT_I420},
    {V4L2_PIX_FMT_BGR24, VIDEO_FORMAT_BGR3},
};

struct Mapping {
    void* start = MAP_FAILED;
    size_t length = 0;
};

class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::vector<CameraDevice> listCameras()
{
    std::vector<CameraDevice> cameras;
    DIR* dir = ::opendir("/dev");
    if (!dir)
        return cameras;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "video", 5) != 0)
            continue;
        const std::string path = std::string("/dev/") + entry->d_name;
        Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        v4l2_capability caps = {};
        if (fd.get() < 0 || xioctl(fd.get(), VIDIOC_QUERYCAP, &caps) < 0)
            continue;
        const uint32_t device = captureCapabilities(caps);
        if (!(device & V4L2_CAP_VIDEO_CAPTURE) || !(device & V4L2_CAP_STREAMING))
            continue;
        cameras.push_back({path, reinterpret_cast<const char*>(caps.card)});
    }
    ::closedir(dir);
    std::sort(cameras.begin(), cameras.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return cameras;
}

CameraStream::CameraStream(obs_source_t* source)
    : source_(source)
{
}

CameraStream::~CameraStream()
{
    join();
}

void CameraStream::start(const std::string& path)
{
    stop();
    if (path.empty())
        return;
    stopping_ = false;
    worker_ = std::thread([this, path] { obs::guarded("dshow_input capture", [&] { run(path); }); });
}

void CameraStream::join()
{
    stopping_ = true;
    if (worker_.joinable())
        worker_.join();
}

void CameraStream::stop()
{
    join();
    obs_source_output_video(source_, nullptr);
}

void CameraStream::run(std::string path)
{
    const char* name = obs_source_get_name(source_);
    auto fail = [&](const char* what) {
        blog(LOG_WARNING, "[dshow_input '%s'] camera '%s': %s (%s)", name, path.c_str(), what, std::strerror(errno));
    };

    Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return fail("cannot open the device");

    v4l2_format format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd.get(), VIDIOC_G_FMT, &format) < 0)
        return fail("cannot read the picture format");
    video_format obsFormat = VIDEO_FORMAT_NONE;
    for (const auto& candidate : kFormats) {
        format.fmt.pix.pixelformat = candidate.fourcc;
        if (xioctl(fd.get(), VIDIOC_S_FMT, &format) == 0 && format.fmt.pix.pixelformat == candidate.fourcc) {
            obsFormat = candidate.format;
            break;
        }
    }
    if (obsFormat == VIDEO_FORMAT_NONE) {
        errno = ENOTSUP;
        return fail("offers no picture format we can show");
    }
    const uint32_t width = format.fmt.pix.width, height = format.fmt.pix.height;
    const uint32_t stride = format.fmt.pix.bytesperline;

    v4l2_requestbuffers request = {};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd.get(), VIDIOC_REQBUFS, &request) < 0 || request.count < 2)
        return fail("cannot get capture buffers");

    std::vector<Mapping> mappings(request.count);
    auto unmapAll = [&] {
        for (auto& m : mappings)
            if (m.start != MAP_FAILED)
                ::munmap(m.start, m.length);
    };
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd.get(), VIDIOC_QUERYBUF, &buffer) < 0) {
            unmapAll();
            return fail("cannot query a capture buffer");
        }
        mappings[i].length = buffer.length;
        mappings[i].start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), buffer.m.offset);
        if (mappings[i].start == MAP_FAILED || xioctl(fd.get(), VIDIOC_QBUF, &buffer) < 0) {
            unmapAll();
            return fail("cannot map a capture buffer");
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd.get(), VIDIOC_STREAMON, &type) < 0) {
        unmapAll();
        return fail("cannot start streaming");
    }

    obs_source_frame frame = {};
    frame.width = width;
    frame.height = height;
    frame.format = obsFormat;
    video_format_get_parameters(VIDEO_CS_601, VIDEO_RANGE_PARTIAL, frame.color_matrix, frame.color_range_min,
                                frame.color_range_max);
    while (!stopping_) {
        pollfd waiting = {fd.get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, 100);
        if (ready < 0 && errno != EINTR) {
            fail("stopped answering");
            break;
        }
        if (ready <= 0)
            continue;
        v4l2_buffer buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd.get(), VIDIOC_DQBUF, &buffer) < 0) {
            if (errno == EAGAIN)
                continue;
            fail("stopped delivering pictures");
            break;
        }
        auto* data = static_cast<uint8_t*>(mappings[buffer.index].start);
        frame.timestamp = os_gettime_ns();
        frame.data[0] = data;
        frame.linesize[0] = stride;
        if (obsFormat == VIDEO_FORMAT_NV12) {
            frame.data[1] = data + size_t(stride) * height;
            frame.linesize[1] = stride;
        } else if (obsFormat == VIDEO_FORMAT_I420) {
            frame.data[1] = data + size_t(stride) * height;
            frame.data[2] = frame.data[1] + size_t(stride / 2) * (height / 2);
            frame.linesize[1] = frame.linesize[2] = stride / 2;
        }
        obs_source_output_video(source_, &frame);
        xioctl(fd.get(), VIDIOC_QBUF, &buffer);
    }
    xioctl(fd.get(), VIDIOC_STREAMOFF, &type);
    unmapAll();
}

} // namespace quorvel::camera
