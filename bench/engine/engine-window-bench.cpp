// CPU of a 30-second stream of one scene: QuorvelLive's main window and
// engine set-up against a minimal program that drives libobs and the same
// modules directly, and the time from start to the first preview frame.
// Not a test: run bench_engine_window by hand (it starts its own X server
// and RTMP server on 127.0.0.1) and read the figures it prints.

#include "FileManifest.h"
#include "ModuleLoader.h"
#include "ObsManager.h"
#include "OutputHandlers.h"
#include "Platform.h"
#include "RtmpServer.h"
#include "TestScene.h"
#include "TestSupport.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QX11Info>

#include <obs-nix-platform.h>
#include <util/platform.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using namespace quorvel::test;

namespace {

constexpr int kSeconds = 30;
// The window run loads these as its profile. Canvas size, sample rate and the 2500 and 160 kbps
// bitrates repeat what runDirect sets by hand, so a change on one side needs the same change on
// the other to keep the ratio meaningful.
constexpr const char* kProfile = "[Video]\nBaseCX=1280\nBaseCY=720\nOutputCX=1280\nOutputCY=720\nOutputCType=1\n"
                                 "[Audio]\nSampleRate=48000\n[SimpleOutput]\nVBitrate=2500\nABitrate=160\n";

// Zero means no frame yet. Atomic because libobs draws on its graphics thread while the main
// thread polls the value.
std::atomic<int64_t> firstFrameNs{0};
// Taken during static initialisation, before main, so the first-frame time includes building the
// application object and opening the window.
const uint64_t startNs = os_gettime_ns();

void markFirstFrame(void*, uint32_t, uint32_t)
{
    int64_t expected = 0;
    // The exchange succeeds only while the value is still 0, so later frames leave the first time
    // untouched.
    firstFrameNs.compare_exchange_strong(expected, int64_t(os_gettime_ns() - startNs));
}

void quietLog(int, const char*, va_list, void*) {}

// The window and direct runs both stream inside this loop, so its own cost falls in both CPU
// figures.
void runFor(int seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

bool waitEvents(const std::function<bool()>& condition)
{
    // Events are pumped before each look because a condition may depend on work queued to this
    // thread.
    return waitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return condition();
    }, 20s);
}

int runWindow(int argc, char** argv, const std::string& url, bool preview)
{
    ObsManager app(argc, argv);
    app.initUserData();
    setUpdateRootForTests(QString::fromStdString(stageDir()));
    char folder[512];
    userConfigPath(folder, sizeof(folder), "QuorvelCastrel/basic/profiles/Untitled");
    os_mkdirs(folder);
    // The temporary stream closes at the end of the statement, so the whole profile is on disk
    // before the main window opens.
    std::ofstream(std::string(folder) + "/basic.ini") << kProfile;

    app.showMainWindow();
    mainwindow* window = ObsManager::currentMainWindow();
    base_set_log_handler(quietLog, nullptr);
    TempDir pictures;
    // Declared after the application and the folder so that it is destroyed first: scene, then
    // pictures, then application.
    TestScene scene(pictures.path());
    window->ui->stackedWidget->setCurrentIndex(1);
    if (!waitEvents([&] { return window->ui->preview->GetDisplay() != nullptr; }))
        return 2;
    obs_display_add_draw_callback(window->ui->preview->GetDisplay(), markFirstFrame, nullptr);
    // The preview is still enabled in both window modes here, so the run without a preview also
    // times its first frame before the display is switched off.
    if (!waitEvents([] { return firstFrameNs.load() != 0; }))
        return 2;
    std::printf("first preview frame: %.3f s after start\n", double(firstFrameNs.load()) / 1e9);

    // No chat server runs here; the box that says so is declined at once.
    QTimer decline;
    // A modal box runs its own nested event loop, which would hold up the calls below; a timer
    // still fires inside it and can click the box away.
    QObject::connect(&decline, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* cancel = modal ? modal->findChild<QPushButton*>(QStringLiteral("cancelButton")) : nullptr)
            cancel->click();
    });
    decline.start(100);
    // With the preview off, what is left is the program's own overhead.
    obs_display_set_enabled(window->ui->preview->GetDisplay(), preview);
    window->UsePushUrl(url);
    if (!window->outputHandler->BeginStream(window->GetStreamService()))
        return 3;
    runFor(kSeconds);
    window->outputHandler->EndStream();
    // Ending the stream finishes in the background. A timeout here is not counted as a failure of
    // the run.
    waitEvents([&] { return !obs_output_active(window->outputHandler->streamOutput); });
    obs_display_remove_draw_callback(window->ui->preview->GetDisplay(), markFirstFrame, nullptr);
    return 0;
}

int runDirect(int argc, char** argv, const std::string& url)
{
    QApplication app(argc, argv); // the tone source and the wait loop want one
    base_set_log_handler(quietLog, nullptr);
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    // The X connection is Qt's, so QApplication has to exist first, and libobs must know its
    // platform before obs_startup.
    obs_set_nix_platform_display(QX11Info::display());
    if (!obs_startup("zh-CN", nullptr, nullptr))
        return 2;
    {
        // This block closes before obs_shutdown, so the scene and the auto-released encoders,
        // service and output are let go while libobs is still up.
        obs_audio_info audio = {48000, SPEAKERS_STEREO};
        obs_reset_audio(&audio);
        obs_video_info video = {};
        video.graphics_module = "libobs-opengl";
        video.fps_num = 30;
        video.fps_den = 1;
        video.base_width = video.output_width = 1280;
        video.base_height = video.output_height = 720;
        video.output_format = VIDEO_FORMAT_NV12;
        video.gpu_conversion = true;
        video.colorspace = VIDEO_CS_601;
        video.range = VIDEO_RANGE_PARTIAL;
        video.scale_type = OBS_SCALE_BICUBIC;
        if (obs_reset_video(&video) != OBS_VIDEO_SUCCESS)
            return 2;
        obs_add_module_path((stageDir() + "/obs-plugins/64bit").c_str(),
                            (stageDir() + "/data/obs-plugins/%module%").c_str());
        quorvel::obs::loadAllModulesOnce();

        TempDir pictures;
        TestScene scene(pictures.path());
        OBSDataAutoRelease videoSettings = obs_data_create();
        obs_data_set_int(videoSettings, "bitrate", 2500);
        obs_data_set_string(videoSettings, "rate_control", "CBR");
        obs_data_set_string(videoSettings, "preset", "veryfast");
        OBSEncoderAutoRelease videoEncoder = obs_video_encoder_create("obs_x264", "video", videoSettings, nullptr);
        OBSDataAutoRelease audioSettings = obs_data_create();
        obs_data_set_int(audioSettings, "bitrate", 160);
        OBSEncoderAutoRelease audioEncoder = obs_audio_encoder_create("ffmpeg_aac", "audio", audioSettings, 0, nullptr);
        // The encoders draw on the global video and audio outputs, which exist only after the two
        // resets above.
        obs_encoder_set_video(videoEncoder, obs_get_video());
        obs_encoder_set_audio(audioEncoder, obs_get_audio());
        OBSDataAutoRelease serviceSettings = obs_data_create();
        obs_data_set_string(serviceSettings, "server", url.c_str());
        OBSServiceAutoRelease service = obs_service_create("rtmp_custom", "service", serviceSettings, nullptr);
        OBSOutputAutoRelease output = obs_output_create("rtmp_output", "stream", nullptr, nullptr);
        obs_output_set_video_encoder(output, videoEncoder);
        obs_output_set_audio_encoder(output, audioEncoder, 0);
        obs_output_set_service(output, service);
        if (!obs_output_start(output))
            return 3;
        runFor(kSeconds);
        obs_output_stop(output);
        waitEvents([&] { return !obs_output_active(output); });
    }
    obs_shutdown();
    return 0;
}

// Runs this program in the given mode and returns its CPU seconds.
double childCpuSeconds(const char* self, const char* mode, const std::string& url)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // A fresh program image gives each mode its own libobs, Qt and start time. Exit code 127
        // is reached only if exec fails, and _exit skips the cleanup that belongs to the parent.
        execl(self, self, mode, url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    // The usage covers the child's whole life, so start-up and shutdown count along with the 30
    // seconds of streaming.
    wait4(pid, &status, 0, &usage);
    // A failed run is reported, but the CPU it used is still returned. The printed status is the
    // raw wait value: exit code 2 shows as 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("%s run failed (status %d)\n", mode, status);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "window") == 0)
        return runWindow(argc, argv, argv[2], true);
    if (argc == 3 && std::strcmp(argv[1], "window-no-preview") == 0)
        return runWindow(argc, argv, argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "direct") == 0)
        return runDirect(argc, argv, argv[2]);

    // These live until main returns, so the home folder, X server and RTMP server outlast all
    // three children, which run one after another and do not compete for CPU.
    TempHome home;
    XvfbServer display;
    RtmpServer rtmp;
    const double window = childCpuSeconds("/proc/self/exe", "window", rtmp.url() + "/window");
    const double hidden = childCpuSeconds("/proc/self/exe", "window-no-preview", rtmp.url() + "/hidden");
    const double direct = childCpuSeconds("/proc/self/exe", "direct", rtmp.url() + "/direct");
    // With 12 s for the window and 10 s for direct the ratio is 1.200; a direct figure of zero
    // gives 0 instead of a division by zero.
    const auto ratio = [direct](double cpu) { return direct > 0 ? cpu / direct : 0.0; };
    std::printf("CPU seconds for %d s of stream: direct libobs %.2f; QuorvelLive engine %.2f (ratio %.3f), "
                "with the preview off %.2f (ratio %.3f)\n",
                kSeconds, direct, window, ratio(window), hidden, ratio(hidden));
    return 0;
}
