// The camera button on the real main window, with the user-space USB camera
// preloaded into this test's process: the mode the camera is set to for the
// canvas, its picture in the broadcast, and a camera that is unplugged,
// plugged back under another number, held by another program or sends a
// damaged frame while the broadcast goes on.

#include "EngineWindowFixture.h"

#include "CameraStandIn.h"
#include "ObsManager.h"
#include "OutputHandlers.h"
#include "RtmpServer.h"
#include "TestSupport.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "GuiDriver.h"

#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QTimer>

#include <obs.hpp>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>

using namespace quorvel::test;

namespace {

const std::string& cameraFolder()
{
    static const std::string folder = preloadCameraStandIn();
    return folder;
}
// Started again with the camera preloaded before any test runs.
[[maybe_unused]] const bool preloaded = !cameraFolder().empty();

std::string canvasProfile(int width, int height, int fps)
{
    const std::string size = "BaseCX=" + std::to_string(width) + "\nBaseCY=" + std::to_string(height) +
                             "\nOutputCX=" + std::to_string(width) + "\nOutputCY=" + std::to_string(height);
    return "[Video]\n" + size + "\nFPSType=1\nFPSInt=" + std::to_string(fps) +
           "\n[SimpleOutput]\nVBitrate=1500\nABitrate=128\n";
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The colour the preview shows in the canvas's middle, as the host sees it.
QColor previewMiddle(mainwindow* window)
{
    QWidget* preview = window->ui->preview;
    const qreal ratio = preview->devicePixelRatioF();
    const int x = int((window->previewLeft + window->previewWidth / 2) / ratio);
    const int y = int((window->previewTop + window->previewHeight / 2) / ratio);
    return preview->screen()->grabWindow(preview->winId(), x, y, 1, 1).toImage().pixelColor(0, 0);
}

bool near(const QColor& seen, uint32_t rgb)
{
    return std::abs(seen.red() - int(rgb >> 16)) < 24 && std::abs(seen.green() - int((rgb >> 8) & 0xff)) < 24 &&
           std::abs(seen.blue() - int(rgb & 0xff)) < 24;
}

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(cameraFolder(), ignored))
            std::filesystem::remove(entry.path(), ignored);
    }

    // The camera button, its dialog confirmed with the device it offers first.
    obs_source_t* addCamera(mainwindow* window)
    {
        auto confirmed = gui::onNextModal(
            [](QWidget* dialog) { gui::click(gui::findChild(dialog, QStringLiteral("confirmButton"))); }, 20s);
        gui::click(gui::findChild(window, QStringLiteral("videoCaptureBtn")));
        EXPECT_TRUE(*confirmed);
        OBSSourceAutoRelease camera = obs_get_source_by_name(obs_source_get_display_name("dshow_input"));
        return camera.Get(); // the scene holds it
    }

    bool logSays(const std::string& text, size_t times = 1, std::chrono::milliseconds timeout = 15s)
    {
        return gui::waitFor([&] { return countOf(log.text(), text) >= times; }, timeout);
    }

    CameraFolder cameras{cameraFolder()};
    StderrCapture log;
};

struct ModeCase {
    const char* name;
    std::vector<std::string> modes;
    int width, height, fps; // the canvas
    const char* chosen;
};

class CameraModeTest : public CameraTest, public ::testing::WithParamInterface<ModeCase> {};

void PrintTo(const ModeCase& row, std::ostream* out)
{
    *out << row.name;
}

} // namespace

// The largest size within the canvas at the output's rate, raw where raw
// runs that fast, else MJPEG; only larger sizes: the smallest; only slower
// rates: the fastest. The picture the source shows has that size.
TEST_P(CameraModeTest, TheCameraTakesTheModeThatFitsTheOutput)
{
    const ModeCase& row = GetParam();
    StandInCamera camera;
    camera.modes = row.modes;
    cameras.plug(0, camera);
    writeProfile(canvasProfile(row.width, row.height, row.fps));
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    obs_source_t* source = addCamera(window);
    ASSERT_NE(source, nullptr);

    const std::string line = "camera 'USB Camera' (" + cameras.node(0) + "): " + row.chosen + " for a ";
    ASSERT_TRUE(logSays(line)) << log.text();
    EXPECT_EQ(countOf(log.text(), "for a " + std::to_string(row.width) + "x"), 1u) << "the mode is logged once";
    const std::string firstFormat = row.modes[0].substr(row.modes[0].find('=') + 1, 4);
    EXPECT_NE(log.text().find("it offers " + firstFormat), std::string::npos)
        << log.text();
    uint32_t width = 0, height = 0;
    std::sscanf(std::strchr(row.chosen, ' ') + 1, "%ux%u", &width, &height);
    EXPECT_TRUE(gui::waitFor(
        [&] { return obs_source_get_width(source) == width && obs_source_get_height(source) == height; }, 10s))
        << obs_source_get_width(source) << "x" << obs_source_get_height(source);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraModeTest,
    testing::Values(
        ModeCase{"YuyvOnly", {"mode=YUYV 640x480 30", "mode=YUYV 1280x720 30", "mode=YUYV 1920x1080 5"}, 1280, 720,
                 30, "YUYV 1280x720 at 30 fps"},
        ModeCase{"MjpegOnly", {"mode=MJPG 640x480 30", "mode=MJPG 1280x720 30", "mode=MJPG 1920x1080 30"}, 1920,
                 1080, 30, "MJPG 1920x1080 at 30 fps"},
        // The common webcam: raw 720p runs at only 10 fps, so MJPEG it is.
        ModeCase{"BothAt1080", usbWebcam().modes, 1920, 1080, 30, "MJPG 1920x1080 at 30 fps"},
        ModeCase{"BothAt720", usbWebcam().modes, 1280, 720, 30, "MJPG 1280x720 at 30 fps"},
        ModeCase{"BothRawFastEnough", {"mode=MJPG 1280x720 30", "mode=YUYV 1280x720 30 15"}, 1280, 720, 30,
                 "YUYV 1280x720 at 30 fps"},
        ModeCase{"OnlyLarger", {"mode=MJPG 2560x1440 30", "mode=MJPG 1920x1080 30"}, 1280, 720, 30,
                 "MJPG 1920x1080 at 30 fps"},
        ModeCase{"OnlySlower", {"mode=YUYV 1280x720 10", "mode=YUYV 640x480 15 5"}, 1280, 720, 30,
                 "YUYV 640x480 at 15 fps"},
        ModeCase{"Stepwise", {"stepwise=YUYV 160x120-1920x1080 16x8 30 15"}, 1280, 720, 30,
                 "YUYV 1280x720 at 30 fps"},
        ModeCase{"Continuous", {"continuous=NV12 160x120-1024x600 30"}, 1280, 720, 30, "NV12 1024x600 at 30 fps"}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The broadcast of a 1280x720 canvas with the camera over it, while the
// camera sends damaged frames, is unplugged, comes back as another node, is
// held by another program and let go of: the recording shows the camera's
// colour while it streams and the canvas (not a frozen frame) while it is
// away, and the broadcast never stops.
TEST_F(CameraTest, TheBroadcastFollowsTheCameraThroughUnplugReplugAndBusy)
{
    StandInCamera camera = usbWebcam();
    cameras.plug(0, camera);
    writeProfile(canvasProfile(1280, 720, 30));
    RtmpServer rtmp;
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(addCamera(window), nullptr);
    ASSERT_TRUE(logSays("MJPG 1280x720 at 30 fps for a 1280x720 canvas at 30 fps")) << log.text();

    QTimer decline; // no chat server runs here: its box is declined
    QObject::connect(&decline, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            if (QWidget* cancel = gui::findChild(modal, QStringLiteral("cancelButton")))
                gui::click(cancel);
    });
    decline.start(100);
    window->UsePushUrl(rtmp.url() + "/camera");
    BasicOutputHandler& handler = *window->outputHandler;
    window->broadcast.request(); // started as a granted go-live starts it
    window->broadcast.granted("1001");
    ASSERT_TRUE(handler.BeginStream(window->GetStreamService()));
    obs_output_t* output = handler.streamOutput;
    auto frames = [&] { return int(obs_output_get_total_frames(output)); };
    // Each phase: the preview shows what it should, and the broadcast goes
    // on for another second.
    auto phase = [&](const char* what, uint32_t colour) {
        QColor seen;
        EXPECT_TRUE(gui::waitFor([&] { return near(seen = previewMiddle(window), colour); }, 15s))
            << what << ": the preview shows " << seen.name().toStdString();
        const int until = frames() + 30;
        ASSERT_TRUE(gui::waitFor([&] { return frames() >= until; }, 30s)) << what << ": the broadcast stopped";
    };
    constexpr uint32_t kCanvas = 0x000000;

    phase("streaming", 0x3366cc);
    gui::screenshot("camera-streaming");
    camera.damaged = 3;
    cameras.update(0, camera);
    phase("damaged frames left out", 0x3366cc);

    cameras.unplug(0);
    ASSERT_TRUE(logSays("camera 'USB Camera' (usb-0000:00:14.0-1, " + cameras.node(0) + ") was unplugged"))
        << log.text();
    EXPECT_TRUE(logSays(", 3 damaged and left out")) << log.text();
    phase("unplugged", kCanvas);
    gui::screenshot("camera-unplugged");

    camera.colour = 0x33cc66; // plugged back on another number, now green
    cameras.plug(4, camera);
    ASSERT_TRUE(logSays("is back as '" + cameras.node(4) + "'")) << log.text();
    ASSERT_TRUE(logSays("MJPG 1280x720 at 30 fps for a", 2)) << log.text();
    phase("plugged back", 0x33cc66);

    cameras.unplug(4);
    ASSERT_TRUE(logSays("was unplugged", 2)) << log.text();
    camera.busy = true;
    camera.colour = 0xcc3333; // red once it is let go of
    cameras.plug(6, camera);
    ASSERT_TRUE(logSays("camera '" + cameras.node(6) +
                        "' is held by another program (Device or resource busy); it is taken as soon as it is free"))
        << log.text();
    phase("held by another program", kCanvas);
    camera.busy = false;
    cameras.update(6, camera);
    ASSERT_TRUE(logSays("MJPG 1280x720 at 30 fps for a", 3, 10s)) << log.text();
    phase("let go of", 0xcc3333);

    handler.EndStream();
    ASSERT_TRUE(gui::waitFor([&] { return !obs_output_active(output) && !handler.Active(); }, 20s));
    ASSERT_TRUE(rtmp.waitForPublishes(1, 10s));
    EXPECT_EQ(countOf(log.text(), "was unplugged"), 2u) << "each unplug is logged once";

    // The recording near its bottom edge, frame by frame, where a frame shown
    // half would differ: the camera's blue first, the canvas while it was
    // away, its red last, and no stray frame within a run of one colour. (A
    // loaded machine's output skips frames when its encoder lags, so a short
    // phase may be missing from the recording; the preview saw each.)
    std::string pixels;
    runCommand({"ffmpeg", "-v", "error", "-i", rtmp.recordings().back(), "-vf",
                "crop=64:32:iw/2-32:ih-40,scale=1:1,format=rgb24", "-f", "rawvideo", "-"},
               &pixels);
    ASSERT_GT(pixels.size(), 3u * 30);
    std::string sequence;
    for (size_t i = 0; i + 3 <= pixels.size(); i += 3) {
        const QColor seen(uint8_t(pixels[i]), uint8_t(pixels[i + 1]), uint8_t(pixels[i + 2]));
        sequence += near(seen, 0x3366cc) ? 'B' : near(seen, 0x33cc66) ? 'G' : near(seen, 0xcc3333) ? 'R'
                    : near(seen, kCanvas)                             ? '-'
                                                                      : '?';
    }
    for (size_t i = 1; i + 1 < sequence.size(); ++i)
        EXPECT_FALSE(sequence[i] != sequence[i - 1] && sequence[i - 1] == sequence[i + 1] && sequence[i - 1] != '-')
            << "a stray frame within the camera's picture at " << i << ": " << sequence;
    EXPECT_EQ(sequence.front(), 'B') << sequence;
    EXPECT_EQ(sequence.back(), 'R') << sequence;
    EXPECT_NE(sequence.find("B-"), std::string::npos) << "the canvas after the unplug: " << sequence;
}

// A termination signal while the camera streams ends the program through its
// normal close, with status 0 and the engine left with nothing.
TEST_F(CameraTest, TerminationSignalWhileTheCameraStreamsEndsCleanly)
{
    cameras.plug(0, usbWebcam());
    writeProfile(canvasProfile(1920, 1080, 30));
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    obs_source_t* source = addCamera(window);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(logSays("MJPG 1920x1080 at 30 fps for a 1920x1080 canvas")) << log.text();
    ASSERT_TRUE(gui::waitFor([&] { return obs_source_get_width(source) == 1920; }, 10s));

    ObsManager& app = *ObsManager::instance();
    ASSERT_TRUE(app.quitOnSignals());
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    QTimer::singleShot(30000, [&app] { app.exit(99); });
    EXPECT_EQ(app.exec(), 0);
    ObsManager::instance()->shutdownEngine();
    const std::string text = log.text();
    EXPECT_EQ(text.find("were remaining"), std::string::npos) << text;
    EXPECT_NE(text.find("Number of memory leaks: 0\n"), std::string::npos) << text;
    EXPECT_TRUE(logSays("frames in")) << "the capture ended with its figures";
}

// The device dialog opened with no camera fills as cameras are plugged in:
// two of one model are told apart, one held by another program says so, and
// confirming takes the first.
TEST_F(CameraTest, TheDeviceListFollowsTheCamerasAndSaysWhichIsBusy)
{
    writeProfile(canvasProfile(1280, 720, 30));
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    StandInCamera first = usbWebcam(), second = usbWebcam();
    second.bus = "usb-0000:00:14.0-2";
    second.busy = true;

    auto done = gui::onNextModal(
        [&](QWidget* dialog) {
            auto* combo = qobject_cast<QComboBox*>(gui::findChild(dialog, QStringLiteral("comboBox")));
            QWidget* confirm = gui::findChild(dialog, QStringLiteral("confirmButton"));
            ASSERT_TRUE(combo && confirm);
            // Closed whatever the checks find, so a failure ends the test.
            struct Close {
                QWidget* dialog;
                ~Close()
                {
                    if (dialog->isVisible())
                        gui::click(gui::findChild(dialog, QStringLiteral("cancelButton")));
                }
            } close{dialog};
            EXPECT_EQ(combo->count(), 0);
            EXPECT_FALSE(confirm->isEnabled());
            cameras.plug(0, first);
            ASSERT_TRUE(gui::waitFor([&] { return combo->count() == 1; }, 10s)) << "the plugged camera never showed";
            EXPECT_TRUE(confirm->isEnabled());
            EXPECT_FALSE(gui::findChild(dialog, QStringLiteral("noCameraLabel"))->isVisible());
            cameras.plug(2, second);
            ASSERT_TRUE(gui::waitFor([&] { return combo->count() == 2; }, 10s));
            EXPECT_EQ(combo->itemText(0), QStringLiteral("USB Camera"));
            EXPECT_EQ(combo->itemText(1), QStringLiteral("USB Camera (2)（正被其他程序使用）"));
            gui::screenshot("camera-dialog-two-cameras");
            EXPECT_EQ(combo->currentIndex(), 0);
            gui::click(confirm);
        },
        20s);
    gui::click(gui::findChild(window, QStringLiteral("videoCaptureBtn")));
    ASSERT_TRUE(*done);
    EXPECT_TRUE(logSays("camera 'USB Camera' (" + cameras.node(0) + "): MJPG 1280x720 at 30 fps")) << log.text();
}
