// The main window's engine streams what its profile says: the window set up
// through the application object on a fresh profile, a scene with a picture
// and a tone, the push address through the window's stream service, and
// ffprobe of what the local RTMP server received.

#include "EngineWindowFixture.h"

#include "ExpectedStream.h"
#include "Ffprobe.h"
#include "OutputHandlers.h"
#include "RtmpServer.h"
#include "TestScene.h"
#include "TestSupport.h"
#include "mainwindow.h"

#include "GuiDriver.h"

#include <QApplication>
#include <QTimer>

#include <fstream>

using namespace quorvel::test;

namespace {

struct StreamCase {
    const char* name;
    const char* profile;
    const char* streamEncoderJson; // null: none
    Expected expected;
};

class EngineStreamTest : public testing::TestWithParam<StreamCase> {};

void PrintTo(const StreamCase& row, std::ostream* out)
{
    *out << row.name;
}

} // namespace

TEST_P(EngineStreamTest, StreamsTheProfileThroughTheWindowsHandler)
{
    const StreamCase& row = GetParam();
    writeProfile(row.profile);
    if (row.streamEncoderJson)
        std::ofstream(profileFolder() + "/streamEncoder.json") << row.streamEncoderJson;
    RtmpServer rtmp;
    StderrCapture log;

    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->outputHandler, nullptr);
    TempDir pictures;
    TestScene scene(pictures.path());
    // No chat server runs here; the box that reports it is declined.
    QTimer decline;
    QObject::connect(&decline, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            if (QWidget* cancel = gui::findChild(modal, QStringLiteral("cancelButton")))
                gui::click(cancel);
    });
    decline.start(100);

    const std::string key = "engine-Key-5Yq3";
    window->UsePushUrl(rtmp.url() + "/" + key);
    BasicOutputHandler& handler = *window->outputHandler;
    // Started as a granted go-live starts it: the window then wants it on air.
    window->broadcast.request();
    window->broadcast.granted("1001");
    ASSERT_TRUE(handler.BeginStream(window->GetStreamService()));
    const int frames = int(3 * row.expected.fps);
    EXPECT_TRUE(gui::waitFor([&] { return obs_output_get_total_frames(handler.streamOutput) >= frames; }, 30s));
    handler.EndStream();
    EXPECT_TRUE(gui::waitFor([&] { return !obs_output_active(handler.streamOutput) && !handler.Active(); }, 20s));
    ASSERT_TRUE(rtmp.waitForPublishes(1, 10s));

    expectStream(ffprobe(rtmp.recordings().back()), row.expected);

    EXPECT_EQ(log.text().find(key), std::string::npos) << "the stream key reached the log";
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, EngineStreamTest,
    testing::Values(
        StreamCase{"Simple",
                   "[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nOutputCType=1\n"
                   "[SimpleOutput]\nVBitrate=1200\nABitrate=128\n",
                   nullptr, {640, 360, 30, 1200, 128, 44100}},
        // Mode in lower case still picks the advanced handler; the canvas is
        // scaled down for the output and the frame rate is an integer one.
        StreamCase{"Advanced",
                   "[Output]\nMode=advanced\n"
                   "[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=480\nOutputCY=270\nOutputCType=1\n"
                   "FPSType=1\nFPSInt=20\n[Audio]\nSampleRate=48000\n"
                   "[AdvOut]\nTrackIndex=2\nTrack2Bitrate=96\n",
                   R"({"rate_control": "CBR", "bitrate": 900})", {480, 270, 20, 900, 96, 48000}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });
