// A user-space USB webcam for the tests, preloaded into the program under
// test (LD_PRELOAD). $QUORVEL_CAMERA_STANDIN_DIR names a folder of plain files
// videoN, each describing one device node (CameraStandIn.h writes them):
// opening <folder>/videoN, or /dev/videoN while the folder holds videoN, gives
// a descriptor that answers the Video4Linux2 ioctls, mmap and poll the way a
// UVC camera does. The file is read again whenever it changes, so a test
// unplugs the camera by removing it, plugs it back by writing it (under any
// number), holds it busy or damages the next MJPEG frames by rewriting it.
//
// Raw frames are one solid colour (BT.601, limited range); MJPEG frames are
// that colour encoded by libavcodec's MJPEG encoder (4:2:2, full range), as
// most webcams send them.

#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- the real functions ----------------------------------------------------

template <typename F>
F real(const char* name)
{
    // RTLD_NEXT skips this library and finds the definition behind it. Calling close or mmap by
    // name would enter the wrappers at the end of this file instead.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using Openat2Fn = int (*)(int, const char*, int);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using PollFn = int (*)(pollfd*, nfds_t, int);

// ---- what a node file describes --------------------------------------------

enum class SizeKind { Discrete, Stepwise, Continuous };

// One line of the node file: a format, a size or range of sizes, and the rates it runs at.
// readDescription() keeps only modes with a format and at least one rate, which lets later code
// take rates.front() without asking.
struct Mode {
    uint32_t fourcc = 0;
    SizeKind kind = SizeKind::Discrete;
    uint32_t width = 0, height = 0;            // the size, or the smallest of a range
    uint32_t maxWidth = 0, maxHeight = 0;      // ranges only
    uint32_t stepWidth = 1, stepHeight = 1;    // ranges only
    std::vector<uint32_t> rates;               // frames per second, best first

    // A range counts its steps from the smallest size. With widths 160 to 640 in steps of 16, 176
    // fits and 170 doesn't, as 10 is left over. A continuous range keeps the step of 1, so every
    // size inside it fits.
    bool fits(uint32_t w, uint32_t h) const
    {
        if (kind == SizeKind::Discrete)
            return w == width && h == height;
        return w >= width && w <= maxWidth && h >= height && h <= maxHeight && (w - width) % stepWidth == 0 &&
               (h - height) % stepHeight == 0;
    }
};

// Holds what the file says and, inside a Handle, the live state as well: the format and rate at
// the end change when the program sets them.
struct Description {
    std::string card = "USB Camera", bus = "usb-0000:00:14.0-1", driver = "uvcvideo";
    std::string plug; // the same for as long as the device stays plugged
    bool meta = false;
    bool busy = false;
    unsigned damaged = 0; // how many frames were ever asked to be damaged
    uint8_t red = 0, green = 0, blue = 0;
    std::vector<Mode> modes;
    uint32_t fourcc = 0, width = 0, height = 0, rate = 0; // the current format
};

// 0 marks a name that isn't four characters long, and readDescription() then drops the line.
uint32_t fourccOf(const std::string& name)
{
    if (name.size() != 4)
        return 0;
    return v4l2_fourcc(name[0], name[1], name[2], name[3]);
}

// Reads up to the end or the first word that isn't a number. Zero is left out because a rate
// becomes the denominator of a frame interval.
std::vector<uint32_t> ratesFrom(std::istringstream& in)
{
    std::vector<uint32_t> rates;
    for (uint32_t rate; in >> rate;)
        if (rate > 0)
            rates.push_back(rate);
    return rates;
}

bool parseSize(const std::string& text, uint32_t& w, uint32_t& h)
{
    return std::sscanf(text.c_str(), "%ux%u", &w, &h) == 2 && w > 0 && h > 0;
}

// Lines "key=value":
//   plug=ID                                        rewritten with the same ID: still the same device
//   card=, bus=, driver=, meta=0|1, busy=0|1, damaged=N, colour=RRGGBB
//   mode=FOURCC WxH RATE...                         one discrete size
//   stepwise=FOURCC WxH-WxH STEPWxSTEPH RATE...     a range of sizes
//   continuous=FOURCC WxH-WxH RATE...
//   current=FOURCC WxH RATE                         what G_FMT answers at first
bool readDescription(const std::string& path, Description& d)
{
    // Fails only when the file can't be opened. Lines without "=", unknown keys and modes that
    // don't parse are skipped, and a missing key keeps its default. Modes are appended, so the
    // caller passes a fresh Description.
    std::ifstream file(path);
    if (!file)
        return false;
    for (std::string line; std::getline(file, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        std::istringstream in(value);
        if (key == "card")
            d.card = value;
        else if (key == "bus")
            d.bus = value;
        else if (key == "driver")
            d.driver = value;
        else if (key == "plug")
            d.plug = value;
        else if (key == "meta")
            d.meta = value == "1";
        else if (key == "busy")
            d.busy = value == "1";
        else if (key == "damaged")
            d.damaged = std::strtoul(value.c_str(), nullptr, 10);
        else if (key == "colour") {
            const unsigned long rgb = std::strtoul(value.c_str(), nullptr, 16);
            // Each assignment keeps the low eight bits. For ff8000 the shifts give ff, ff80 and
            // ff8000, stored as ff, 80 and 00.
            d.red = rgb >> 16, d.green = rgb >> 8, d.blue = rgb;
        } else if (key == "mode" || key == "stepwise" || key == "continuous" || key == "current") {
            std::string fourcc, sizes;
            in >> fourcc >> sizes;
            Mode mode;
            mode.fourcc = fourccOf(fourcc);
            if (key == "mode" || key == "current") {
                if (!parseSize(sizes, mode.width, mode.height))
                    continue;
            } else {
                // A range needs both ends. "160x120-640x480" splits at the dash into the smallest
                // and the largest size.
                const auto dash = sizes.find('-');
                if (dash == std::string::npos || !parseSize(sizes.substr(0, dash), mode.width, mode.height) ||
                    !parseSize(sizes.substr(dash + 1), mode.maxWidth, mode.maxHeight))
                    continue;
                mode.kind = key == "stepwise" ? SizeKind::Stepwise : SizeKind::Continuous;
                if (key == "stepwise") {
                    std::string step;
                    in >> step;
                    if (!parseSize(step, mode.stepWidth, mode.stepHeight))
                        continue;
                }
            }
            mode.rates = ratesFrom(in);
            if (!mode.fourcc || mode.rates.empty())
                continue;
            if (key == "current") {
                // Only the first rate of the line counts here, and the line adds no mode of its
                // own.
                d.fourcc = mode.fourcc, d.width = mode.width, d.height = mode.height, d.rate = mode.rates[0];
            } else {
                d.modes.push_back(mode);
            }
        }
    }
    // Without a usable "current" line the device starts in its first mode at that mode's first
    // rate, so the order of the lines in the file matters.
    if (!d.fourcc && !d.modes.empty()) {
        const Mode& first = d.modes.front();
        d.fourcc = first.fourcc, d.width = first.width, d.height = first.height, d.rate = first.rates[0];
    }
    return true;
}

// ---- pictures ---------------------------------------------------------------

void rgbToYuv(const Description& d, bool fullRange, uint8_t& y, uint8_t& u, uint8_t& v)
{
    // The divisors are 2 * (1 - 0.114) and 2 * (1 - 0.299), which bring both colour differences
    // into -127.5 to 127.5. Pure red gives yf 76.2, uf -43.0 and vf 127.5, so limited range stores
    // 81, 90, 240 and full range 76, 85, 255.
    const double r = d.red, g = d.green, b = d.blue;
    const double yf = 0.299 * r + 0.587 * g + 0.114 * b;
    const double uf = (b - yf) / 1.772, vf = (r - yf) / 1.402;
    // Adding a half rounds to the nearest whole number, and the clamp catches full-range red,
    // whose v would otherwise be 256 and wrap to 0.
    auto clamp = [](double x) { return uint8_t(std::clamp(x + 0.5, 0.0, 255.0)); };
    if (fullRange) {
        y = clamp(yf), u = clamp(128 + uf), v = clamp(128 + vf);
    } else {
        y = clamp(16 + yf * 219 / 255), u = clamp(128 + uf * 224 / 255), v = clamp(128 + vf * 224 / 255);
    }
}

// One frame of the colour in the format; MJPEG through libavcodec.
std::vector<uint8_t> makePicture(const Description& d, uint32_t fourcc, uint32_t width, uint32_t height)
{
    uint8_t y, u, v;
    if (fourcc == V4L2_PIX_FMT_YUYV) {
        rgbToYuv(d, false, y, u, v);
        std::vector<uint8_t> picture(size_t(width) * height * 2);
        // Two neighbouring pixels share four bytes, Y U Y V, so a pixel takes two bytes on average
        // and 640x480 needs 614400.
        for (size_t i = 0; i < picture.size(); i += 4)
            picture[i] = y, picture[i + 1] = u, picture[i + 2] = y, picture[i + 3] = v;
        return picture;
    }
    // A format that can't be drawn gives an empty picture, as does a failed encode below. The
    // frames are still delivered then, with zero bytes used.
    if (fourcc != V4L2_PIX_FMT_MJPEG)
        return {};
    rgbToYuv(d, true, y, u, v);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> jpeg;
    if (context && frame && packet) {
        context->width = int(width);
        context->height = int(height);
        context->pix_fmt = AV_PIX_FMT_YUVJ422P;
        context->time_base = {1, 30};
        // With this flag the encoder holds a fixed quantiser instead of aiming at a bit rate. The
        // value is in lambda units, hence the factor, and it is set on the frame as well.
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * 3;
        frame->width = int(width), frame->height = int(height), frame->format = AV_PIX_FMT_YUVJ422P;
        frame->quality = context->global_quality;
        if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
            for (uint32_t row = 0; row < height; ++row) {
                // Rows are filled one by one because linesize may be wider than the picture. 4:2:2
                // halves the colour planes across but not down, and odd widths round up: 641
                // pixels need 321 samples.
                std::memset(frame->data[0] + size_t(row) * frame->linesize[0], y, width);
                std::memset(frame->data[1] + size_t(row) * frame->linesize[1], u, (width + 1) / 2);
                std::memset(frame->data[2] + size_t(row) * frame->linesize[2], v, (width + 1) / 2);
            }
            // Every MJPEG picture stands alone, so the packet is ready right after its frame and
            // nothing has to be flushed.
            if (avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0)
                jpeg.assign(packet->data, packet->data + packet->size);
        }
    }
    // These accept null pointers, so success and every failure above share one way out.
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return jpeg;
}

// A compressed picture has no fixed line length, which V4L2 reports as 0.
uint32_t bytesPerLine(uint32_t fourcc, uint32_t width)
{
    return fourcc == V4L2_PIX_FMT_YUYV ? width * 2 : 0;
}

uint32_t imageSize(uint32_t width, uint32_t height)
{
    return width * height * 2; // raw 4:2:2, and room enough for any JPEG
}

// ---- one open descriptor ----------------------------------------------------

struct Buffer {
    // A buffer goes from Idle to Queued in QBUF, to Done when the producer fills it, and back to
    // Idle in DQBUF. The state has to agree with the queue that holds the buffer's index. info
    // keeps the index, length and offset set by REQBUFS, plus the details of the last frame.
    enum State { Idle, Queued, Done } state = Idle;
    v4l2_buffer info = {};
};

int64_t nowNs()
{
    // The same clock that the producer sleeps on and that the buffers' timestamp flag promises.
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The state behind one opened camera. mutex_ guards what the program's calls share with the
// producer thread. eventFd_ is the very descriptor the program holds: each finished frame adds one
// to it, which makes an ordinary poll work. This class doesn't close it; the close() wrapper does.
class Handle {
public:
    Handle(std::string descriptionPath, Description description, int eventFd, bool nonBlocking)
        : path_(std::move(descriptionPath))
        , d_(std::move(description))
        , eventFd_(eventFd)
        , nonBlocking_(nonBlocking)
    {
        // Remembers the file's time, so checkNode() reads the file again only after a change.
        struct stat st = {};
        if (::stat(path_.c_str(), &st) == 0)
            mtime_ = st.st_mtim;
        // Damage asked for before the open doesn't count for this descriptor.
        damagedSeen_ = d_.damaged;
    }
    ~Handle()
    {
        // The producer has to be joined first, as it writes into the memory released next.
        stopStreaming();
        releaseBuffers();
    }

    int ioctl(unsigned long request, void* arg);
    void* mmap(void* addr, size_t length, int prot, int flags, off_t offset);
    // Looks at the node right away instead of relying on the producer, which doesn't run unless
    // the camera is streaming.
    bool gone()
    {
        std::lock_guard lock(mutex_);
        checkNode();
        return gone_;
    }

private:
    int fail(int error)
    {
        errno = error;
        return -1;
    }
    // Returns the first mode that fits. The pointer leads into d_.modes, so don't keep it across
    // an assignment to d_.
    const Mode* modeFor(uint32_t fourcc, uint32_t w, uint32_t h) const
    {
        for (const Mode& mode : d_.modes)
            if (mode.fourcc == fourcc && mode.fits(w, h))
                return &mode;
        return nullptr;
    }
    // Each format once, in the order of its first mode. The position in this list is the index
    // ENUM_FMT uses.
    std::vector<uint32_t> fourccs() const
    {
        std::vector<uint32_t> list;
        for (const Mode& mode : d_.modes)
            if (std::find(list.begin(), list.end(), mode.fourcc) == list.end())
                list.push_back(mode.fourcc);
        return list;
    }
    // Takes the description as an argument, so TRY_FMT can report a format the device hasn't
    // switched to.
    static void fillFormat(v4l2_format& f, const Description& d)
    {
        f.fmt.pix.pixelformat = d.fourcc;
        f.fmt.pix.width = d.width;
        f.fmt.pix.height = d.height;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        f.fmt.pix.bytesperline = bytesPerLine(d.fourcc, d.width);
        f.fmt.pix.sizeimage = imageSize(d.width, d.height);
        f.fmt.pix.colorspace = d.fourcc == V4L2_PIX_FMT_MJPEG ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
    }
    // The size the device takes for one asked: the nearest it offers.
    bool nearest(uint32_t fourcc, uint32_t& w, uint32_t& h) const
    {
        // The distance is the difference in width plus that in height, and the earlier mode wins a
        // tie. With 640x480 and 1280x720 on offer, 800x600 is 280 away from the first and 600 from
        // the second, so it becomes 640x480.
        const Mode* best = nullptr;
        uint64_t bestDistance = UINT64_MAX;
        uint32_t bestW = 0, bestH = 0;
        for (const Mode& mode : d_.modes) {
            if (mode.fourcc != fourcc)
                continue;
            uint32_t mw = mode.width, mh = mode.height;
            if (mode.kind != SizeKind::Discrete) {
                // Clamps into the range, then steps down to a size on the grid. With widths 160 to
                // 640 in steps of 16, 250 is 90 above the minimum, 10 too many, and becomes 240.
                // It can't fall below the minimum.
                mw = std::clamp(w, mode.width, mode.maxWidth);
                mh = std::clamp(h, mode.height, mode.maxHeight);
                mw -= (mw - mode.width) % mode.stepWidth;
                mh -= (mh - mode.height) % mode.stepHeight;
            }
            const uint64_t distance = uint64_t(std::abs(int64_t(mw) - w)) + std::abs(int64_t(mh) - h);
            if (distance < bestDistance)
                best = &mode, bestDistance = distance, bestW = mw, bestH = mh;
        }
        if (!best)
            return false;
        w = bestW, h = bestH;
        return true;
    }
    void checkNode(); // mutex_ held
    bool reload();    // mutex_ held
    void releaseBuffers();
    void stopStreaming();
    void produce();
    // Makes the descriptor readable. It is opened as a semaphore, so each write adds one and each
    // read takes one away.
    void signal()
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(eventFd_, &one, sizeof one);
    }

    const std::string path_;
    Description d_;
    const int eventFd_;
    const bool nonBlocking_;
    timespec mtime_ = {};
    // The total last read from the file, and how many frames are still to be damaged.
    unsigned damagedSeen_ = 0, damageNext_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool gone_ = false;
    bool streaming_ = false;
    std::thread producer_;
    int memFd_ = -1;
    uint8_t* memory_ = nullptr; // the buffers, as the device writes them
    // One buffer's length rounded up to whole pages, which is the distance from one buffer to the
    // next.
    size_t bufferSpan_ = 0;
    std::vector<Buffer> buffers_;
    // Indexes into buffers_, oldest first: those waiting for a frame and those waiting to be taken
    // out.
    std::deque<uint32_t> queued_, done_;
    uint32_t sequence_ = 0;
    // Both are built once at STREAMON and only copied from while streaming.
    std::vector<uint8_t> picture_, damagedPicture_;
};

void Handle::checkNode()
{
    // An unplug is final for this descriptor. Even if the file comes back with the same ID, the
    // program has to open the camera again.
    if (gone_)
        return;
    struct stat st = {};
    bool present = ::stat(path_.c_str(), &st) == 0;
    // Any difference counts, not just a later time, so replacing the file with an older one is
    // noticed too.
    if (present && (st.st_mtim.tv_sec != mtime_.tv_sec || st.st_mtim.tv_nsec != mtime_.tv_nsec)) {
        mtime_ = st.st_mtim;
        present = reload();
    }
    if (!present) {
        gone_ = true;
        // Wakes both kinds of waiting: the signal ends a poll on the descriptor, and the
        // notification ends a blocking DQBUF.
        signal();
        changed_.notify_all();
    }
}

// False when the node is another device now: a replug under the same name.
bool Handle::reload()
{
    Description fresh;
    if (!readDescription(path_, fresh))
        return false;
    if (fresh.plug != d_.plug)
        return false;
    // Only busy and the damage count follow the file. Modes, colour and current format stay as
    // they were at the open, since the program may already have changed the format.
    d_.busy = fresh.busy;
    // The file holds a running total. Going from 2 to 5 damages three more frames, on top of any
    // still pending, and a smaller number only sets a new starting point.
    if (fresh.damaged > damagedSeen_)
        damageNext_ += fresh.damaged - damagedSeen_;
    damagedSeen_ = fresh.damaged;
    return true;
}

void Handle::releaseBuffers()
{
    // Unmapping needs the number of buffers, so it comes before the list is cleared. Also called
    // after a failed REQBUFS, when memory_ is still null. Mappings the program made itself stay
    // readable until it unmaps them.
    if (memory_)
        ::munmap(memory_, bufferSpan_ * buffers_.size());
    memory_ = nullptr;
    if (memFd_ >= 0)
        real<CloseFn>("close")(memFd_);
    memFd_ = -1;
    buffers_.clear();
    queued_.clear();
    done_.clear();
}

// Call this without holding mutex_: it takes the lock itself and lets go of it for the join, as
// the producer needs it to finish. After an unplug the producer has already left its loop, but
// streaming_ is still true, so the thread is joined here all the same.
void Handle::stopStreaming()
{
    {
        std::lock_guard lock(mutex_);
        if (!streaming_)
            return;
        streaming_ = false;
        changed_.notify_all();
    }
    // The producer's sleep isn't cut short, so this can take up to a frame interval, about 33 ms
    // at 30 frames per second.
    producer_.join();
    std::lock_guard lock(mutex_);
    queued_.clear();
    done_.clear();
    for (auto& buffer : buffers_)
        buffer.state = Buffer::Idle;
    // Takes back the counts of frames nobody fetched; otherwise poll would report a frame after
    // the stop. The descriptor never blocks, so the loop ends when the count is zero.
    uint64_t count;
    while (::read(eventFd_, &count, sizeof count) > 0) {
    }
}

// The camera's sensor: a frame every frame interval, whether or not the
// program has a buffer queued for it (a frame with none is lost, and its
// sequence number with it, as on a real device).
void Handle::produce()
{
    std::unique_lock lock(mutex_);
    // In nanoseconds: 30 frames per second gives 33333333.
    const int64_t interval = 1000000000 / std::max<uint32_t>(d_.rate, 1);
    int64_t due = nowNs() + interval;
    while (streaming_) {
        // Sleeps without the lock so that the program can queue and take buffers meanwhile. That
        // is also why streaming_ has to be checked again afterwards.
        lock.unlock();
        const timespec at = {time_t(due / 1000000000), long(due % 1000000000)};
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        lock.lock();
        if (!streaming_)
            break;
        // Counts on from the previous due time and not from now, so small delays don't add up.
        due += interval;
        // Checked at every frame, so a program that sleeps in poll or DQBUF learns of an unplug
        // within one interval.
        checkNode();
        if (gone_)
            break;
        // Taken before looking for a buffer, so a lost frame leaves a gap: if nothing is queued
        // for the third frame, the program sees 0, 1, 3.
        const uint32_t sequence = sequence_++;
        if (queued_.empty())
            continue;
        const uint32_t index = queued_.front();
        queued_.pop_front();
        Buffer& buffer = buffers_[index];
        // Only MJPEG frames that reach a buffer use up the count. In a raw format it waits until
        // the program switches.
        const bool damage = damageNext_ > 0 && d_.fourcc == V4L2_PIX_FMT_MJPEG;
        if (damage)
            --damageNext_;
        const auto& picture = damage ? damagedPicture_ : picture_;
        // An encoded picture has no fixed size, so the copy is limited to the buffer's length.
        const size_t used = std::min(picture.size(), size_t(buffer.info.length));
        std::memcpy(memory_ + buffer.info.m.offset, picture.data(), used);
        const int64_t stamp = nowNs();
        buffer.info.bytesused = uint32_t(used);
        buffer.info.sequence = sequence;
        buffer.info.timestamp.tv_sec = stamp / 1000000000;
        buffer.info.timestamp.tv_usec = (stamp % 1000000000) / 1000;
        buffer.info.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE | V4L2_BUF_FLAG_DONE;
        buffer.state = Buffer::Done;
        // The index is in done_ before anyone is woken, and the lock is still held, so a woken
        // reader finds the frame.
        done_.push_back(index);
        signal();
        changed_.notify_all();
    }
}

int Handle::ioctl(unsigned long request, void* arg)
{
    // The lock is held for the whole request, except while DQBUF waits and during STREAMOFF.
    std::unique_lock lock(mutex_);
    // Asking the node first makes every request fail with ENODEV once the camera is unplugged.
    checkNode();
    if (gone_)
        return fail(ENODEV);
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(arg);
        *caps = {};
        std::snprintf(reinterpret_cast<char*>(caps->driver), sizeof caps->driver, "%s", d_.driver.c_str());
        std::snprintf(reinterpret_cast<char*>(caps->card), sizeof caps->card, "%s", d_.card.c_str());
        std::snprintf(reinterpret_cast<char*>(caps->bus_info), sizeof caps->bus_info, "%s", d_.bus.c_str());
        // Packed as major, minor and patch, which reads as 6.1.0.
        caps->version = (6 << 16) | (1 << 8);
        // device_caps describes this node alone, while capabilities below covers the whole camera.
        // Both nodes report the same capabilities, so a program has to read device_caps to tell
        // them apart.
        caps->device_caps = (d_.meta ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE) | V4L2_CAP_STREAMING |
                            V4L2_CAP_EXT_PIX_FORMAT;
        caps->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                             V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        if (d_.meta || f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        const auto list = fourccs();
        if (f->index >= list.size())
            return fail(EINVAL);
        // Saved before the structure is cleared, as the answer has to repeat them.
        const uint32_t index = f->index, type = f->type;
        *f = {};
        f->index = index, f->type = type;
        f->pixelformat = list[index];
        f->flags = list[index] == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
        const char* name = list[index] == V4L2_PIX_FMT_MJPEG  ? "Motion-JPEG"
                           : list[index] == V4L2_PIX_FMT_YUYV ? "YUYV 4:2:2"
                                                              : "Raw";
        std::snprintf(reinterpret_cast<char*>(f->description), sizeof f->description, "%s", name);
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        uint32_t n = 0;
        for (const Mode& mode : d_.modes) {
            // n only counts modes of the requested format, because the first test skips the rest.
            // If two YUYV modes come before the MJPG ones, index 1 of MJPG is still its second
            // size.
            if (mode.fourcc != s->pixel_format || n++ != s->index)
                continue;
            if (mode.kind == SizeKind::Discrete) {
                s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s->discrete = {mode.width, mode.height};
            } else {
                // A range is a single answer at index 0, and a higher index ends the listing.
                if (s->index != 0)
                    return fail(EINVAL);
                s->type = mode.kind == SizeKind::Stepwise ? V4L2_FRMSIZE_TYPE_STEPWISE : V4L2_FRMSIZE_TYPE_CONTINUOUS;
                s->stepwise = {mode.width, mode.maxWidth, mode.stepWidth, mode.height, mode.maxHeight, mode.stepHeight};
            }
            return 0;
        }
        return fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* i = static_cast<v4l2_frmivalenum*>(arg);
        const Mode* mode = modeFor(i->pixel_format, i->width, i->height);
        // Only sizes the device offers have intervals; a size inside a range is looked up like a
        // listed one.
        if (!mode || i->index >= mode->rates.size())
            return fail(EINVAL);
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        i->discrete = {1, mode->rates[i->index]};
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (d_.meta || f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        fillFormat(*f, d_);
        return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (d_.meta || f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        // Buffers are sized for the current format, so it can't change while they exist. REQBUFS
        // with a count of 0 frees them. TRY_FMT changes nothing and is answered at any time.
        if (request == VIDIOC_S_FMT && (d_.busy || streaming_ || !buffers_.empty()))
            return fail(EBUSY);
        uint32_t fourcc = f->fmt.pix.pixelformat, w = f->fmt.pix.width, h = f->fmt.pix.height;
        // An unknown format isn't refused but replaced by the first mode, so the program has to
        // read back what it got.
        if (!nearest(fourcc, w, h)) {
            fourcc = d_.modes.front().fourcc;
            w = d_.modes.front().width, h = d_.modes.front().height;
        }
        // Works on a copy, which only S_FMT makes current.
        Description chosen = d_;
        chosen.fourcc = fourcc, chosen.width = w, chosen.height = h;
        const Mode* mode = modeFor(fourcc, w, h);
        // Keeps the rate if the new size offers it, else takes that size's first one. Going from
        // 30 frames per second to a size that only runs at 10 gives 10.
        if (std::find(mode->rates.begin(), mode->rates.end(), chosen.rate) == mode->rates.end())
            chosen.rate = mode->rates.front();
        if (request == VIDIOC_S_FMT)
            d_ = chosen;
        fillFormat(*f, chosen);
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        if (d_.meta || p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        if (request == VIDIOC_S_PARM) {
            if (d_.busy || streaming_)
                return fail(EBUSY);
            const v4l2_fract asked = p->parm.capture.timeperframe;
            const Mode* mode = modeFor(d_.fourcc, d_.width, d_.height);
            // The interval is turned into a rate, so 1/25 s becomes 25, and the closest one
            // offered is taken: 30 out of 30 and 10. A zero in either part leaves the rate alone.
            if (mode && asked.numerator && asked.denominator) {
                const double want = double(asked.denominator) / asked.numerator;
                d_.rate = *std::min_element(mode->rates.begin(), mode->rates.end(), [&](uint32_t a, uint32_t b) {
                    return std::abs(a - want) < std::abs(b - want);
                });
            }
        }
        // Both requests report the rate now in force, so a program that asked for 25 can see that
        // it got 30.
        p->parm.capture = {};
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = {1, d_.rate};
        p->parm.capture.readbuffers = 0;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (d_.meta || r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        if (streaming_)
            return fail(EBUSY);
        // A new request replaces the old buffers, and a count of 0 stops after freeing them. Both
        // happen before the busy check, so the program can let go of buffers even while the camera
        // is held busy.
        releaseBuffers();
        if (r->count == 0)
            return 0;
        if (d_.busy)
            return fail(EBUSY);
        // The count is written back: asking for 1 gives 2, and asking for 100 gives 32.
        r->count = std::clamp<uint32_t>(r->count, 2, 32);
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const uint32_t length = imageSize(d_.width, d_.height);
        // mmap takes only offsets at page boundaries, so each buffer starts on a page of its own.
        // With pages of 4096 bytes, 640x360 needs 460800 bytes, or 112.5 pages, and gets 113.
        bufferSpan_ = (length + page - 1) / page * page;
        // A memory file can be mapped twice, here for the producer and in mmap() for the program,
        // so a frame written on one side shows up on the other.
        memFd_ = ::memfd_create("camera-standin", MFD_CLOEXEC);
        buffers_.resize(r->count);
        void* memory = MAP_FAILED;
        if (memFd_ >= 0 && ::ftruncate(memFd_, off_t(bufferSpan_ * r->count)) == 0)
            memory = real<MmapFn>("mmap")(nullptr, bufferSpan_ * r->count, PROT_READ | PROT_WRITE, MAP_SHARED, memFd_, 0);
        if (memory == MAP_FAILED) {
            // Closes the memory file if there is one and empties the list, so a failed request
            // leaves no buffers behind.
            releaseBuffers();
            return fail(ENOMEM);
        }
        memory_ = static_cast<uint8_t*>(memory);
        for (uint32_t i = 0; i < r->count; ++i) {
            v4l2_buffer& info = buffers_[i].info;
            info = {};
            info.index = i;
            info.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            info.memory = V4L2_MEMORY_MMAP;
            info.length = length;
            // The program hands this offset back to mmap() to choose the buffer.
            info.m.offset = uint32_t(i * bufferSpan_);
            info.field = V4L2_FIELD_NONE;
        }
        r->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= buffers_.size())
            return fail(EINVAL);
        Buffer& buffer = buffers_[b->index];
        if (request == VIDIOC_QBUF) {
            // A buffer that is queued already, or holds a frame not yet taken out, is refused, so
            // an index is never in the queues twice.
            if (buffer.state != Buffer::Idle)
                return fail(EINVAL);
            buffer.state = Buffer::Queued;
            queued_.push_back(b->index);
        }
        *b = buffer.info;
        // Worked out from the state, since the stored flags still carry DONE from the last frame
        // after the buffer has been queued again.
        b->flags = buffer.state == Buffer::Queued ? V4L2_BUF_FLAG_QUEUED
                   : buffer.state == Buffer::Done ? V4L2_BUF_FLAG_DONE
                                                  : 0;
        b->flags |= V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        if (!streaming_)
            return fail(EINVAL);
        // The wait releases the lock and may also end because of an unplug, a stop or nothing at
        // all, so each cause is checked before looking for a frame again.
        while (done_.empty()) {
            if (nonBlocking_)
                return fail(EAGAIN);
            changed_.wait(lock);
            if (gone_)
                return fail(ENODEV);
            if (!streaming_)
                return fail(EINVAL);
        }
        uint64_t count;
        // Takes one count for the one frame, so the descriptor stays readable exactly as long as
        // finished frames remain.
        [[maybe_unused]] ssize_t n = ::read(eventFd_, &count, sizeof count);
        const uint32_t index = done_.front();
        done_.pop_front();
        // The buffer belongs to the program again and gets no new frame until it is queued once
        // more.
        buffers_[index].state = Buffer::Idle;
        *b = buffers_[index].info;
        return 0;
    }
    case VIDIOC_STREAMON: {
        if (d_.meta || buffers_.empty())
            return fail(EINVAL);
        if (d_.busy)
            return fail(EBUSY);
        if (streaming_)
            return 0;
        // Encoded once, before the thread starts, so no frame has to wait for the encoder. S_FMT
        // is refused while buffers exist, which keeps the picture in step with the format.
        picture_ = makePicture(d_, d_.fourcc, d_.width, d_.height);
        // The first half of the picture: an MJPEG frame cut off before its end marker.
        damagedPicture_.assign(picture_.begin(), picture_.begin() + picture_.size() / 2);
        streaming_ = true;
        // The new thread waits for mutex_, which is held until this request returns.
        producer_ = std::thread([this] { produce(); });
        return 0;
    }
    case VIDIOC_STREAMOFF:
        // stopStreaming() takes the lock itself, and locking this mutex twice in one thread would
        // hang.
        lock.unlock();
        stopStreaming();
        return 0;
    case VIDIOC_G_INPUT:
        *static_cast<int*>(arg) = 0;
        return 0;
    case VIDIOC_S_INPUT:
        return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
    case VIDIOC_ENUMINPUT: {
        auto* input = static_cast<v4l2_input*>(arg);
        if (input->index != 0)
            return fail(EINVAL);
        *input = {};
        std::snprintf(reinterpret_cast<char*>(input->name), sizeof input->name, "Camera 1");
        input->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    default:
        // The answer V4L2 drivers give to a request they don't support.
        return fail(ENOTTY);
    }
}

void* Handle::mmap(void* addr, size_t length, int prot, int flags, off_t offset)
{
    std::lock_guard lock(mutex_);
    // The range has to lie within the buffers together; it may span several of them. Without a
    // REQBUFS there is no memory file and nothing to map.
    if (gone_ || memFd_ < 0 || offset < 0 || size_t(offset) + length > bufferSpan_ * buffers_.size()) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return real<MmapFn>("mmap")(addr, length, prot, flags, memFd_, offset);
}

// ---- the descriptors ----------------------------------------------------------

std::mutex handlesMutex;
// Keyed by the descriptor's number. Shared ownership keeps a Handle alive for a call still using
// it while another thread closes the descriptor.
std::map<int, std::shared_ptr<Handle>> handles;

// Returns a copy and drops the lock, so a DQBUF waiting on one camera doesn't hold up calls on
// others.
std::shared_ptr<Handle> handleOf(int fd)
{
    std::lock_guard lock(handlesMutex);
    const auto found = handles.find(fd);
    return found == handles.end() ? nullptr : found->second;
}

// The description file a path opens, or "" when the path is no camera of ours.
std::string descriptionFor(const char* path)
{
    // Read once, at the first path looked at, so the variable has to be set before the program
    // starts.
    static const char* folder = std::getenv("QUORVEL_CAMERA_STANDIN_DIR");
    if (!folder || !*folder)
        return {};
    const char* name = std::strrchr(path, '/');
    if (!name || std::strncmp(name + 1, "video", 5) != 0)
        return {};
    // For /dev/video0 the directory is "/dev" and name still has its slash, which gives
    // <folder>/video0. The folder is compared as text, so another spelling of it doesn't match.
    const std::string directory(path, name);
    if (directory != folder && directory != "/dev")
        return {};
    std::string description = std::string(folder) + name;
    struct stat st = {};
    // Without a regular file of that name the path goes on to the real open, so files are free to
    // come and go while the program runs.
    if (::stat(description.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return description;
}

int openCamera(const std::string& descriptionPath, int flags)
{
    Description description;
    // The file was there a moment ago but may have been removed since, and the open then fails
    // like that of a missing node.
    if (!readDescription(descriptionPath, description)) {
        errno = ENOENT;
        return -1;
    }
    // An eventfd gives a real descriptor number that the kernel can poll. It never blocks, even if
    // the program didn't ask for that, since DQBUF and the stop read it under their own rules; the
    // program's O_NONBLOCK is kept in the Handle.
    const int fd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0)
        return -1;
    auto handle = std::make_shared<Handle>(descriptionPath, std::move(description), fd, (flags & O_NONBLOCK) != 0);
    std::lock_guard lock(handlesMutex);
    handles[fd] = std::move(handle);
    return fd;
}

int modeArgument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, int) : 0;
}

// A camera node opens the stand-in's camera; anything else goes to the real
// call. A relative path is never a device node.
int openPath(const char* path, int flags, int mode, OpenFn next)
{
    const std::string description = descriptionFor(path);
    return description.empty() ? next(path, flags, mode) : openCamera(description, flags);
}

int openPathAt(int dirfd, const char* path, int flags, int mode, OpenatFn next)
{
    // With an absolute path openat ignores dirfd, so the path alone decides.
    const std::string description = path[0] == '/' ? descriptionFor(path) : std::string();
    return description.empty() ? next(dirfd, path, flags, mode) : openCamera(description, flags);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = modeArgument(flags, args);
    va_end(args);
    // Looked up once and kept; the language makes the first call safe for several threads.
    static const auto next = real<OpenFn>("open");
    return openPath(path, flags, mode, next);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = modeArgument(flags, args);
    va_end(args);
    static const auto next = real<OpenFn>("open64");
    return openPath(path, flags, mode, next);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = modeArgument(flags, args);
    va_end(args);
    static const auto next = real<OpenatFn>("openat");
    return openPathAt(dirfd, path, flags, mode, next);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = modeArgument(flags, args);
    va_end(args);
    static const auto next = real<OpenatFn>("openat64");
    return openPathAt(dirfd, path, flags, mode, next);
}

// Fortified glibc builds call this instead of open when the flags aren't known at compile time, so
// without it such programs would miss the camera.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags)
{
    const std::string description = descriptionFor(path);
    if (!description.empty())
        return openCamera(description, flags);
    static const auto next = real<Open2Fn>("__open_2");
    return next(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags)
{
    const std::string description = descriptionFor(path);
    if (!description.empty())
        return openCamera(description, flags);
    static const auto next = real<Open2Fn>("__open64_2");
    return next(path, flags);
}

__attribute__((visibility("default"))) int close(int fd)
{
    std::shared_ptr<Handle> handle;
    {
        // Taken out of the map under the lock but destroyed after it, because joining the producer
        // can take a whole frame interval.
        std::lock_guard lock(handlesMutex);
        const auto found = handles.find(fd);
        if (found != handles.end()) {
            handle = std::move(found->second);
            handles.erase(found);
        }
    }
    handle.reset(); // stops its producer before the descriptor's number is free again
    static const auto next = real<CloseFn>("close");
    return next(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (auto handle = handleOf(fd))
        return handle->ioctl(request, argument);
    static const auto next = real<IoctlFn>("ioctl");
    return next(fd, request, argument);
}

__attribute__((visibility("default"))) void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    // Anonymous mappings usually pass -1 and need no lookup.
    if (fd >= 0)
        if (auto handle = handleOf(fd))
            return handle->mmap(addr, length, prot, flags, offset);
    static const auto next = real<MmapFn>("mmap");
    return next(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* addr, size_t length, int prot, int flags, int fd,
                                                    off_t offset)
{
    return mmap(addr, length, prot, flags, fd, offset);
}

// An unplugged camera answers poll with an error, as a real one does.
__attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeout)
{
    static const auto next = real<PollFn>("poll");
    bool ours = false;
    {
        std::lock_guard lock(handlesMutex);
        for (nfds_t i = 0; i < count && !ours; ++i)
            ours = handles.count(fds[i].fd) != 0;
    }
    // Calls without a camera among their descriptors go through untouched.
    if (!ours)
        return next(fds, count, timeout);
    // Marks the unplugged cameras and returns how many there are. It overwrites revents, so it has
    // to run after anything else that fills them in.
    auto errors = [&] {
        int found = 0;
        for (nfds_t i = 0; i < count; ++i)
            if (auto handle = handleOf(fds[i].fd); handle && handle->gone()) {
                fds[i].revents = POLLERR | POLLHUP;
                ++found;
            }
        return found;
    };
    // The kernel hasn't filled these in yet, and the early return below would hand back old
    // values.
    for (nfds_t i = 0; i < count; ++i)
        fds[i].revents = 0;
    // A camera already gone is reported without waiting. The other descriptors show no events this
    // time and are looked at in the next call.
    if (errors() > 0)
        return errors();
    // The real poll can wait for cameras and other descriptors alike, since a finished frame or an
    // unplug makes the eventfd readable.
    int ready = next(fds, count, timeout);
    if (ready >= 0) {
        // A camera may have gone during the wait, and its entry then changes from readable to an
        // error.
        errors();
        ready = 0;
        // Counted afresh, because the step above can mark entries that the kernel's result didn't
        // include.
        for (nfds_t i = 0; i < count; ++i)
            ready += fds[i].revents != 0;
    }
    return ready;
}

} // extern "C"
