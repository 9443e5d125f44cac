// CPU per frame of the camera's MJPEG decoder against ffmpeg decoding the
// same frames (see README.md).

#include "TestSupport.h"
#include "mjpeg-decoder.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace quorvel::test;

namespace {

// Counts the CPU time of all threads of this process, so work a decoder gives to helper threads is
// included and time spent waiting is not.
double processCpuSeconds()
{
    timespec now;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// A whole process's CPU time (user and system), as wait4 reports it.
double childCpuSeconds(const std::vector<std::string>& argv)
{
    // A child whose exec fails leaves through _exit, so it doesn't flush stdio buffers copied from
    // the parent; its status 127 then counts as a failure below.
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage = {};
    ::wait4(pid, &status, 0, &usage);
    // Ends the whole benchmark: a run that broke off early would have used little CPU time and
    // would distort the ratio.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The frames of an MJPEG stream: each starts with a JPEG's start marker,
// which can't occur inside one (its 0xff bytes are stuffed).
std::vector<std::vector<uint8_t>> splitFrames(const std::vector<uint8_t>& stream)
{
    // Frame offsets, closed by the stream's size, so each frame runs from one entry to the next:
    // starts at 0 and 500 in a 900-byte stream give {0, 500, 900} and the frames [0, 500) and
    // [500, 900). Without a marker only the size is there and no frame comes out.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); ++i)
        if (stream[i] == 0xff && stream[i + 1] == 0xd8 && stream[i + 2] == 0xff)
            starts.push_back(i);
    starts.push_back(stream.size());
    std::vector<std::vector<uint8_t>> frames;
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        frames.emplace_back(stream.begin() + long(starts[i]), stream.begin() + long(starts[i + 1]));
    return frames;
}

} // namespace

int main(int argc, char** argv)
{
    const int frameCount = argc > 1 ? std::atoi(argv[1]) : 120;
    const int loops = argc > 2 ? std::atoi(argv[2]) : 10;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::string size = argc > 4 ? argv[4] : "1920x1080";
    // atoi turns text that is no number into 0, which is refused here too.
    if (frameCount < 1 || loops < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: %s [frames] [loops] [rounds] [WxH]\n", argv[0]);
        return 2;
    }

    TempDir dir("mjpeg-bench");
    const std::string file = dir.path() + "/frames.mjpeg";
    if (runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30", "-frames:v",
                    std::to_string(frameCount), "-pix_fmt", "yuvj422p", "-c:v", "mjpeg", "-q:v", "3", "-f", "mjpeg",
                    file}) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the frames\n");
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto frames = splitFrames(stream);
    // Both sides are divided by the same frame count, so the split has to find exactly as many
    // frames as ffmpeg was asked to make.
    if (int(frames.size()) != frameCount) {
        std::fprintf(stderr, "found %zu frames, not %d\n", frames.size(), frameCount);
        return 1;
    }
    const double total = double(frameCount) * loops;
    std::printf("%d frames of %s MJPEG 4:2:2 (%.0f KiB each on average), %d loops, %d rounds\n", frameCount,
                size.c_str(), stream.size() / 1024.0 / frameCount, loops, rounds);

    // The decoder is built before the clock is read, so its construction isn't counted; decoder
    // and frame are reused for all loops.
    auto ours = [&] {
        quorvel::camera::MjpegDecoder decoder;
        obs_source_frame frame = {};
        const double start = processCpuSeconds();
        for (int loop = 0; loop < loops; ++loop)
            for (const auto& jpeg : frames)
                if (!decoder.decode(jpeg.data(), jpeg.size(), frame)) {
                    std::fprintf(stderr, "our decoder refused a frame\n");
                    std::exit(1);
                }
        return (processCpuSeconds() - start) / total * 1e3;
    };
    // -stream_loop counts the repeats after the first pass, so 10 loops pass 9. The figure covers
    // the whole ffmpeg process, its start and the reading of the file included, spread over all
    // decoded frames.
    auto theirs = [&] {
        return childCpuSeconds({"ffmpeg", "-v", "fatal", "-nostdin", "-threads", "1", "-stream_loop",
                                std::to_string(loops - 1), "-f", "mjpeg", "-i", file, "-f", "null", "-"}) /
               total * 1e3;
    };
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double us, them;
        // The order alternates from round to round, so that a drift in the machine's speed doesn't
        // always favour the same side.
        if (round % 2 == 0)
            us = ours(), them = theirs();
        else
            them = theirs(), us = ours();
        ratios.push_back(us / them);
        std::printf("round %d: ours %.3f ms/frame, ffmpeg %.3f ms/frame, ratio %.3f\n", round + 1, us, them,
                    us / them);
    }
    std::sort(ratios.begin(), ratios.end());
    // With 3 rounds the median is the middle ratio, index 1; with an even number it is the upper
    // of the two middle ones. The goal is only printed: the exit status doesn't depend on it.
    std::printf("mjpeg decode CPU per frame, ours/ffmpeg: median %.3f, min %.3f, max %.3f (goal <= 1.1)\n",
                ratios[ratios.size() / 2], ratios.front(), ratios.back());
    return 0;
}
