/*
 * Lists the capture nodes of a folder and runs one camera on a worker thread, turning its V4L2
 * buffers into libobs frames. start launches run, which alternates between capture, whose Outcome
 * says why streaming ended, and a wait for a node worth trying again. The worker alone touches
 * identity_; other threads steer it through stopping_ and the wake_ eventfd, both set in join. A
 * process-wide set of streaming paths lets the listing tell our own cameras from those another
 * program holds.
 */
#include "v4l2-device.h"

#include "Guard.h"
#include "camera-modes.h"
#include "folder-watch.h"
#include "mjpeg-decoder.h"

#include <util/platform.h>

#include <linux/videodev2.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace quorvel::camera {
namespace {

uint32_t captureCapabilities(const v4l2_capability& caps)
{
    // capabilities describes the whole physical device, device_caps just the node that was opened.
    // One camera can have several nodes, so the narrower field is used whenever the driver fills
    // it.
    return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
}

bool isCapture(const v4l2_capability& caps)
{
    const uint32_t device = captureCapabilities(caps);
    // Streaming is required as well as capture, since frames are taken through mapped buffers and
    // never with read().
    return (device & V4L2_CAP_VIDEO_CAPTURE) && (device & V4L2_CAP_STREAMING);
}

// Raw formats libobs takes as they are.
struct FormatMap {
    uint32_t fourcc;
    video_format format;
};
constexpr FormatMap kRawFormats[] = {
    {V4L2_PIX_FMT_YUYV, VIDEO_FORMAT_YUY2}, {V4L2_PIX_FMT_UYVY, VIDEO_FORMAT_UYVY},
    {V4L2_PIX_FMT_NV12, VIDEO_FORMAT_NV12}, {V4L2_PIX_FMT_YUV420, VIDEO_FORMAT_I420},
    {V4L2_PIX_FMT_BGR24, VIDEO_FORMAT_BGR3},
};

// MAP_FAILED marks an entry that was never mapped, so cleanup can run over a partly filled list.
struct Mapping {
    void* start = MAP_FAILED;
    size_t length = 0;
};

// Owns a descriptor and closes it on scope exit, which lets capture return from any step. A
// negative value, from a failed open, is held but not closed.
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
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The nodes our own sources stream from: another program holds the rest that
// answer busy.
std::mutex inUseMutex;
std::set<std::string> inUse;

// Keeps a path in the set for as long as the object lives. The mutex is needed because each stream
// has its own worker, and a listing may run on yet another thread.
class InUse {
public:
    explicit InUse(std::string path)
        : path_(std::move(path))
    {
        std::lock_guard lock(inUseMutex);
        inUse.insert(path_);
    }
    ~InUse()
    {
        std::lock_guard lock(inUseMutex);
        inUse.erase(path_);
    }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;

private:
    std::string path_;
};

bool usedByUs(const std::string& path)
{
    std::lock_guard lock(inUseMutex);
    return inUse.count(path) != 0;
}

// A device's picture settings can't be changed while another program streams
// from it: setting the format it has answers EBUSY then.
bool heldElsewhere(int fd)
{
    v4l2_format format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (retryingIoctl(fd, VIDIOC_G_FMT, &format) < 0)
        return errno == EBUSY;
    // Sets the very format just read, so the probe changes nothing on a free device. Only EBUSY
    // counts as held; any other failure gives false.
    return retryingIoctl(fd, VIDIOC_S_FMT, &format) < 0 && errno == EBUSY;
}

struct Node {
    std::string path;
    std::string card, bus;
};

// The capture nodes in the device folder, in the order of their numbers.
std::vector<Node> captureNodes(std::vector<CameraDevice>* devices = nullptr)
{
    std::vector<Node> nodes;
    const std::string folder = deviceFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return nodes;
    std::vector<std::string> paths;
    while (const dirent* entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, "video", 5) == 0)
            paths.push_back(folder + "/" + entry->d_name);
    ::closedir(dir);
    // Shorter paths first, then by text: video2 comes before video10, where a plain text order
    // would put video10 first.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const auto& path : paths) {
        Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        v4l2_capability caps = {};
        if (fd.get() < 0 || retryingIoctl(fd.get(), VIDIOC_QUERYCAP, &caps) < 0 || !isCapture(caps))
            continue;
        nodes.push_back({path, reinterpret_cast<const char*>(caps.card), reinterpret_cast<const char*>(caps.bus_info)});
        // The set is asked first, because a node we stream from ourselves would answer EBUSY to
        // the probe too.
        if (devices)
            devices->push_back({path, nodes.back().card, !usedByUs(path) && heldElsewhere(fd.get())});
    }
    return nodes;
}

int64_t monotonicNs()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

std::string deviceFolder()
{
    const char* folder = std::getenv("QUORVEL_CAMERA_DEVICE_DIR");
    // A variable that is set but empty counts as unset.
    return folder && *folder ? folder : "/dev";
}

std::vector<CameraDevice> listCameras()
{
    std::vector<CameraDevice> cameras;
    captureNodes(&cameras);
    // Two cameras of one model share a name: number the second and later.
    std::map<std::string, int> seen;
    // The first camera keeps its plain name: three called "Cam" become "Cam", "Cam (2)" and "Cam
    // (3)".
    for (auto& camera : cameras)
        if (const int n = ++seen[camera.name]; n > 1)
            camera.name += " (" + std::to_string(n) + ")";
    return cameras;
}

CameraStream::CameraStream(obs_source_t* source)
    : source_(source)
    , wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

CameraStream::~CameraStream()
{
    // The worker polls wake_, so it must have ended before the descriptor is closed.
    join();
    if (wake_ >= 0)
        ::close(wake_);
}

void CameraStream::start(const std::string& path)
{
    stop();
    if (path.empty())
        return;
    // Must come after stop(), whose join() leaves the flag true; the new worker would otherwise
    // return at once.
    stopping_ = false;
    uint64_t count;
    // Empties the eventfd of what earlier joins wrote. The worker only polls it and never reads
    // it, so a leftover count would make each poll return immediately. The descriptor doesn't
    // block, so the read fails and ends the loop once the count is zero.
    while (::read(wake_, &count, sizeof count) > 0) {
    }
    // The path is captured by copy, as the caller's string may be gone while the worker still
    // runs.
    worker_ = std::thread([this, path] { obs::guarded("dshow_input capture", [&] { run(path); }); });
}

void CameraStream::join()
{
    // The flag is set before the write, so a worker woken by the eventfd already sees it. Without
    // a running worker this merely leaves a count for start() to clear.
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    if (worker_.joinable())
        worker_.join();
}

void CameraStream::stop()
{
    join();
    // Clears the picture only after the worker has ended, so no late frame can bring it back.
    obs_source_output_video(source_, nullptr);
}

std::string CameraStream::findCamera(const std::string& lastPath) const
{
    const auto nodes = captureNodes();
    // No device has been identified yet, so the path is all there is to go by. Once card and bus
    // are known the path no longer matters: a camera that left as video0 is found again as video2.
    // The first matching node wins.
    if (identity_.card.empty() && identity_.bus.empty()) {
        for (const auto& node : nodes)
            if (node.path == lastPath)
                return node.path;
        return {};
    }
    for (const auto& node : nodes)
        if (node.card == identity_.card && node.bus == identity_.bus)
            return node.path;
    return {};
}

// Captures until stopped or the camera goes; then waits, without polling the
// devices, until the same camera (by its name and bus, whatever its node's
// number now) can be taken again.
void CameraStream::run(std::string path)
{
    FolderWatch watch(deviceFolder());
    // Each start may name another camera, so the identity is forgotten here and filled in by the
    // first capture that gets to read a device.
    identity_ = {};
    bool reported = false; // the trouble now going on is in the log
    while (!stopping_) {
        const Outcome outcome = capture(path, reported);
        if (outcome == Outcome::Stopped)
            return;
        obs_source_output_video(source_, nullptr);
        // A camera comes as a new node, or one whose permissions are set;
        // a program letting go of one closes its node. Our own opening and
        // closing of the nodes shows in the folder too: those closings are
        // no news, and one may already have come while we captured.
        constexpr uint32_t kArrivals = IN_CREATE | IN_ATTRIB | IN_MOVED_TO;
        const uint32_t news = kArrivals | (outcome == Outcome::Busy ? IN_CLOSE_WRITE | IN_CLOSE_NOWRITE : 0);
        bool pending = watch.drain(kArrivals);
        // Each round waits, then looks for the camera. An arrival already seen by the drain above
        // skips the first wait, since no further event may follow it; later rounds always wait.
        for (;; pending = false) {
            if (!pending) {
                // A second's look also covers a busy camera whose letting go
                // the watch can't see.
                pollfd waiting[2] = {{wake_, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
                // A busy camera is looked at each second. Without a folder watch the nodes are
                // searched every two seconds; with one, the wait has no limit and ends by an event
                // or by stop.
                const int timeout = outcome == Outcome::Busy ? 1000 : watch.fd() < 0 ? 2000 : -1;
                const int ready = ::poll(waiting, watch.fd() >= 0 ? 2 : 1, timeout);
                if (stopping_ || (ready < 0 && errno != EINTR))
                    return;
                // Woken by something that is no news for this outcome: wait again without opening
                // any node. A timeout gives 0 and goes on to the search.
                if (ready > 0 && !watch.drain(news))
                    continue;
            }
            if (stopping_)
                return;
            // A busy camera whose node still exists is tried again directly. That avoids opening
            // the other nodes, whose closings would show up as news of the kind a busy wait
            // listens for.
            const std::string found = outcome == Outcome::Busy && ::access(path.c_str(), F_OK) == 0 ? path
                                                                                                    : findCamera(path);
            if (found.empty())
                continue;
            if (found != path || outcome == Outcome::Unplugged)
                blog(LOG_INFO, "[dshow_input '%s'] camera '%s' is back as '%s'", obs_source_get_name(source_),
                     identity_.card.empty() ? path.c_str() : identity_.card.c_str(), found.c_str());
            path = found;
            break;
        }
    }
}

// Sets the device up, streams until stopped or until the device fails, and returns which it was.
// Locals are undone in reverse order: the path leaves the in-use set, the buffers are unmapped,
// then the descriptor closes. reported belongs to run, so repeated attempts at the same trouble
// log it once.
CameraStream::Outcome CameraStream::capture(const std::string& path, bool& reported)
{
    const char* name = obs_source_get_name(source_);
    // Reads errno for the message, so it must be called straight after the failing call. Checks
    // that fail without a system error set errno themselves first.
    auto fail = [&](const char* what) {
        if (!reported)
            blog(LOG_WARNING, "[dshow_input '%s'] camera '%s': %s (%s)", name, path.c_str(), what,
                 std::strerror(errno));
        reported = true;
        return Outcome::Failed;
    };
    auto busy = [&] {
        if (!reported)
            blog(LOG_WARNING,
                 "[dshow_input '%s'] camera '%s' is held by another program (%s); it is taken as soon as it is free",
                 name, path.c_str(), std::strerror(errno));
        reported = true;
        return Outcome::Busy;
    };

    Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == EBUSY ? busy() : fail("cannot open the device");
    v4l2_capability caps = {};
    if (retryingIoctl(fd.get(), VIDIOC_QUERYCAP, &caps) < 0)
        return fail("cannot read what the device is");
    if (!isCapture(caps)) {
        errno = ENOTSUP;
        return fail("is no camera");
    }
    // Kept from the first success on; a later capture must not replace the identity that
    // findCamera searches for.
    if (identity_.card.empty() && identity_.bus.empty())
        identity_ = {reinterpret_cast<const char*>(caps.card), reinterpret_cast<const char*>(caps.bus_info)};

    obs_video_info video = {};
    // Without usable video settings, modes are chosen for 1920x1080 at 30 frames per second; this
    // also keeps the division below from a zero denominator.
    if (!obs_get_video_info(&video) || video.fps_den == 0)
        video.base_width = 1920, video.base_height = 1080, video.fps_num = 30, video.fps_den = 1;
    const double outputRate = double(video.fps_num) / video.fps_den;
    const auto offered = offeredModes(fd.get(), video.base_width, video.base_height);
    ModeChoice choice;
    if (!chooseMode(offered, video.base_width, video.base_height, outputRate, choice)) {
        errno = ENOTSUP;
        return fail("offers no picture format we can show");
    }

    v4l2_format format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = choice.mode.fourcc;
    format.fmt.pix.width = choice.mode.width;
    format.fmt.pix.height = choice.mode.height;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (retryingIoctl(fd.get(), VIDIOC_S_FMT, &format) < 0)
        return errno == EBUSY ? busy() : fail("cannot set the picture format");
    // A driver may answer S_FMT with a format other than the one asked for and still report
    // success. Width and height may be adjusted likewise, so the code below takes them from
    // format, not from choice.
    if (format.fmt.pix.pixelformat != choice.mode.fourcc) {
        errno = ENOTSUP;
        return fail("refuses the picture format it offers");
    }
    v4l2_streamparm parameters = {};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interval is a fraction of a second scaled by 1000: 29.97 frames per second becomes
    // 1000/29970.
    parameters.parm.capture.timeperframe = {1000, uint32_t(std::lround(choice.rate * 1000))};
    if (retryingIoctl(fd.get(), VIDIOC_S_PARM, &parameters) < 0 && errno == EBUSY)
        return busy();
    double rate = choice.rate;
    // The driver writes back the interval it really uses: 1001/30000 gives 29.97. A zero numerator
    // tells nothing, so the chosen rate stands.
    if (parameters.parm.capture.timeperframe.numerator > 0)
        rate = double(parameters.parm.capture.timeperframe.denominator) / parameters.parm.capture.timeperframe.numerator;
    const uint32_t width = format.fmt.pix.width, height = format.fmt.pix.height;
    const uint32_t stride = format.fmt.pix.bytesperline;
    const bool mjpeg = format.fmt.pix.pixelformat == V4L2_PIX_FMT_MJPEG;
    // Stays VIDEO_FORMAT_NONE for MJPEG, which has no row in the table and goes through the
    // decoder.
    video_format rawFormat = VIDEO_FORMAT_NONE;
    for (const auto& candidate : kRawFormats)
        if (candidate.fourcc == format.fmt.pix.pixelformat)
            rawFormat = candidate.format;

    v4l2_requestbuffers request = {};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (retryingIoctl(fd.get(), VIDIOC_REQBUFS, &request) < 0)
        return errno == EBUSY ? busy() : fail("cannot get capture buffers");
    // The driver may grant another count than the four asked for. Two is the least accepted, so
    // that it can fill one while another is being read.
    if (request.count < 2) {
        errno = ENOMEM;
        return fail("cannot get capture buffers");
    }
    std::vector<Mapping> mappings(request.count);
    // Declared after fd and mappings, so it runs before either is destroyed, on every return from
    // here on.
    struct Unmap {
        std::vector<Mapping>& mappings;
        ~Unmap()
        {
            for (auto& m : mappings)
                if (m.start != MAP_FAILED)
                    ::munmap(m.start, m.length);
        }
    } unmap{mappings};
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (retryingIoctl(fd.get(), VIDIOC_QUERYBUF, &buffer) < 0)
            return fail("cannot query a capture buffer");
        mappings[i].length = buffer.length;
        mappings[i].start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), buffer.m.offset);
        // Each buffer is queued as soon as it is mapped, so the driver has all of them to fill
        // when streaming starts.
        if (mappings[i].start == MAP_FAILED || retryingIoctl(fd.get(), VIDIOC_QBUF, &buffer) < 0)
            return fail("cannot map a capture buffer");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (retryingIoctl(fd.get(), VIDIOC_STREAMON, &type) < 0)
        return errno == EBUSY ? busy() : fail("cannot start streaming");
    const InUse held(path);
    // Streaming works, so the next trouble is a new one and gets logged again.
    reported = false;

    blog(LOG_INFO, "[dshow_input '%s'] camera '%s' (%s): %s for a %ux%u canvas at %.4g fps; it offers %s", name,
         identity_.card.c_str(), path.c_str(), describe(format.fmt.pix.pixelformat, width, height, rate).c_str(),
         video.base_width, video.base_height, outputRate, describe(offered).c_str());

    // Buffers carry the time the device took them on the monotonic clock;
    // libobs's clock is the same one on Linux, but any offset between the two
    // is measured rather than assumed.
    const int64_t clockOffset = int64_t(os_gettime_ns()) - monotonicNs();
    MjpegDecoder decoder;
    obs_source_frame frame = {};
    frame.width = width;
    frame.height = height;
    frame.format = rawFormat;
    video_format_get_parameters(VIDEO_CS_601, VIDEO_RANGE_PARTIAL, frame.color_matrix, frame.color_range_min,
                                frame.color_range_max);

    uint64_t taken = 0, dropped = 0, damaged = 0;
    bool haveSequence = false;
    uint32_t lastSequence = 0;
    const uint64_t startedAt = os_gettime_ns();
    Outcome outcome = Outcome::Stopped;
    while (!stopping_) {
        // No timeout is needed: a frame, a device error or a write to wake_ ends the wait.
        pollfd waiting[2] = {{fd.get(), POLLIN, 0}, {wake_, POLLIN, 0}};
        const int ready = ::poll(waiting, 2, -1);
        if (ready < 0 && errno != EINTR) {
            outcome = Outcome::Unplugged;
            break;
        }
        if (ready <= 0 || stopping_)
            continue;
        // Checked before POLLIN, because a device that has gone can report both.
        if (waiting[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            outcome = Outcome::Unplugged;
            break;
        }
        if (!(waiting[0].revents & POLLIN))
            continue;
        v4l2_buffer buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (retryingIoctl(fd.get(), VIDIOC_DQBUF, &buffer) < 0) {
            // The device was opened non-blocking, so a wakeup without a filled buffer ends here
            // and not in a blocked call that stop() couldn't interrupt.
            if (errno == EAGAIN)
                continue;
            outcome = Outcome::Unplugged;
            break;
        }
        // Sequence 7 followed by 10 means two frames were lost. The unsigned difference also holds
        // when the counter wraps: 4294967295 followed by 0 gives 1, no loss.
        if (haveSequence && buffer.sequence - lastSequence > 1)
            dropped += buffer.sequence - lastSequence - 1;
        haveSequence = true;
        lastSequence = buffer.sequence;

        auto* data = static_cast<uint8_t*>(mappings[buffer.index].start);
        // Caps the driver's byte count at the mapped length, so the decoder isn't told of more
        // data than the mapping has.
        const uint32_t used = std::min(buffer.bytesused, uint32_t(mappings[buffer.index].length));
        bool show = !(buffer.flags & V4L2_BUF_FLAG_ERROR);
        if (show && mjpeg)
            show = decoder.decode(data, used, frame);
        else if (show) {
            frame.data[0] = data;
            frame.linesize[0] = stride;
            if (rawFormat == VIDEO_FORMAT_NV12) {
                // The planes lie one after the other in a single buffer. For I420 at 640x480 with
                // stride 640, U starts at 307200 and V 76800 bytes later, at 384000.
                frame.data[1] = data + size_t(stride) * height;
                frame.linesize[1] = stride;
            } else if (rawFormat == VIDEO_FORMAT_I420) {
                frame.data[1] = data + size_t(stride) * height;
                frame.data[2] = frame.data[1] + size_t(stride / 2) * (height / 2);
                frame.linesize[1] = frame.linesize[2] = stride / 2;
            }
        }
        if (show) {
            const bool monotonic =
                (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            // 5 s and 250000 us become 5250000000 ns, plus the offset. Timestamps on another clock
            // can't be converted this way, so the current time stands in.
            frame.timestamp = monotonic ? uint64_t(int64_t(buffer.timestamp.tv_sec) * 1000000000 +
                                                   int64_t(buffer.timestamp.tv_usec) * 1000 + clockOffset)
                                        : os_gettime_ns();
            obs_source_output_video(source_, &frame);
            ++taken;
        } else {
            ++damaged;
        }
        // Raw frames point into the buffer, so it goes back only after the frame was handed over.
        // Damaged buffers go back too, or the driver would run out.
        if (retryingIoctl(fd.get(), VIDIOC_QBUF, &buffer) < 0) {
            outcome = Outcome::Unplugged;
            break;
        }
    }
    // The result is ignored, as a device that has gone can't answer.
    retryingIoctl(fd.get(), VIDIOC_STREAMOFF, &type);

    const double seconds = double(os_gettime_ns() - startedAt) / 1e9;
    if (outcome == Outcome::Unplugged)
        blog(LOG_WARNING, "[dshow_input '%s'] camera '%s' (%s, %s) was unplugged", name, identity_.card.c_str(),
             identity_.bus.c_str(), path.c_str());
    blog(LOG_INFO,
         "[dshow_input '%s'] camera '%s': %llu frames in %.1f s (%.1f per second), %llu dropped by the camera, "
         "%llu damaged and left out",
         name, identity_.card.c_str(), (unsigned long long)taken, seconds, seconds > 0 ? taken / seconds : 0.0,
         (unsigned long long)dropped, (unsigned long long)damaged);
    return outcome;
}

} // namespace quorvel::camera
