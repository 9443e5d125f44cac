// The stand-in camera seen by an independent client, ffmpeg's Video4Linux2
// input, so that a camera test failing means the program, not the stand-in.

#include "CameraStandIn.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

using namespace quorvel::test;

namespace {

class CameraStandInTest : public ::testing::Test {
protected:
    // ffmpeg with the stand-in preloaded, to the end; its messages.
    std::string ffmpeg(std::vector<std::string> arguments, int* status = nullptr,
                       const std::function<void(ChildProcess&)>& whileRunning = {})
    {
        arguments.insert(arguments.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-y"});
        const std::string log = dir.path() + "/ffmpeg.log";
        ChildProcess process(arguments, cameras.environment(), log);
        if (whileRunning)
            whileRunning(process);
        const auto code = process.waitExit(60s);
        if (status)
            *status = code.value_or(-1);
        return process.output();
    }

    // The colour in the middle of a recording's first picture, as RGB.
    uint32_t centreColour(const std::string& file)
    {
        std::string pixel;
        runCommand({"ffmpeg", "-v", "error", "-i", file, "-frames:v", "1", "-vf", "crop=8:8,scale=1:1,format=rgb24",
                    "-f", "rawvideo", "-"},
                   &pixel);
        if (pixel.size() != 3)
            return 0xffffffff;
        return uint32_t(uint8_t(pixel[0])) << 16 | uint32_t(uint8_t(pixel[1])) << 8 | uint8_t(pixel[2]);
    }

    TempDir dir{"camera-standin"};
    CameraFolder cameras{dir.path() + "/dev"};
};

// ffmpeg has begun to take frames.
bool capturing(ChildProcess& process)
{
    return waitUntil([&] { return process.output().find("frame=") != std::string::npos; }, 20s);
}

bool near(uint32_t a, uint32_t b, int tolerance = 6)
{
    for (int shift : {16, 8, 0})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

} // namespace

TEST_F(CameraStandInTest, OffersItsModesAsAWebcamDoes)
{
    StandInCamera camera = usbWebcam();
    camera.modes.push_back("stepwise=NV12 160x120-1280x720 16x8 30 15");
    cameras.plug(0, camera);
    const std::string listed = ffmpeg({"-f", "v4l2", "-list_formats", "all", "-i", "/dev/video0"});
    EXPECT_NE(listed.find("yuyv422 :           YUYV 4:2:2 : 640x480 1280x720"), std::string::npos) << listed;
    EXPECT_NE(listed.find("mjpeg :          Motion-JPEG : 640x480 1280x720 1920x1080"), std::string::npos) << listed;
    EXPECT_NE(listed.find("{160-1280, 16}x{120-720, 8}"), std::string::npos) << listed;

    // The metadata node offers no picture.
    int status = 0;
    ffmpeg({"-f", "v4l2", "-i", cameras.node(1), "-frames:v", "1", "-f", "null", "-"}, &status);
    EXPECT_NE(status, 0);
}

// Each format streams the camera's colour at the rate asked for, with
// timestamps from the monotonic clock one frame interval apart.
TEST_F(CameraStandInTest, StreamsItsColourInEachFormat)
{
    cameras.plug(0, usbWebcam());
    struct Case {
        const char* format;
        const char* size;
        double rate;
    };
    for (const Case& c : {Case{"mjpeg", "1920x1080", 30}, Case{"yuyv422", "1280x720", 10}}) {
        const std::string file = dir.path() + "/" + c.format + ".mkv";
        int status = -1;
        const std::string log = ffmpeg({"-f", "v4l2", "-input_format", c.format, "-video_size", c.size, "-i",
                                        cameras.node(0), "-frames:v", "20", "-c", "copy", file},
                                       &status);
        ASSERT_EQ(status, 0) << log;
        EXPECT_TRUE(near(centreColour(file), 0x3366cc)) << c.format << " " << std::hex << centreColour(file);
        std::string probe;
        runCommand({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height",
                    "-show_entries", "packet=pts_time", "-of", "csv=p=0", file},
                   &probe);
        std::vector<double> times;
        int width = 0, height = 0;
        std::istringstream lines(probe);
        for (std::string line; std::getline(lines, line);)
            if (line.find(',') != std::string::npos)
                std::sscanf(line.c_str(), "%d,%d", &width, &height);
            else if (!line.empty())
                times.push_back(std::atof(line.c_str()));
        EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), c.size);
        ASSERT_EQ(times.size(), 20u) << probe;
        const double rate = (times.size() - 1) / (times.back() - times.front());
        EXPECT_NEAR(rate, c.rate, c.rate * 0.15) << c.format;
    }
}

// Unplugged, a client reading it gets "No such device"; held busy, "Device or
// resource busy"; a damaged MJPEG frame reaches the decoder short.
TEST_F(CameraStandInTest, UnplugsHoldsBusyAndDamagesFrames)
{
    StandInCamera camera = usbWebcam();
    cameras.plug(0, camera);
    const std::vector<std::string> capture = {"-f", "v4l2", "-input_format", "mjpeg", "-i", cameras.node(0),
                                              "-t", "20", "-f", "null", "-"};
    int status = 0;
    std::string log = ffmpeg(capture, &status, [&](ChildProcess& process) {
        ASSERT_TRUE(capturing(process));
        cameras.unplug(0);
    });
    EXPECT_NE(log.find("No such device"), std::string::npos) << log;

    camera.busy = true;
    cameras.plug(2, camera);
    log = ffmpeg({"-f", "v4l2", "-i", cameras.node(2), "-frames:v", "1", "-f", "null", "-"}, &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(log.find("Device or resource busy"), std::string::npos) << log;

    camera.busy = false;
    camera.damaged = 1;
    cameras.update(2, camera); // still the same device: its next MJPEG frame comes damaged
    camera.damaged = 2;
    log = ffmpeg({"-f", "v4l2", "-input_format", "mjpeg", "-i", cameras.node(2), "-frames:v", "40", "-f", "null",
                  "-"},
                 &status, [&](ChildProcess& process) {
                     ASSERT_TRUE(capturing(process));
                     cameras.update(2, camera);
                 });
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("EOI missing"), std::string::npos) << log;
}
