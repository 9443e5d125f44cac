// The main window's engine set-up and teardown on the real libobs: profile
// to audio, video and output handler, modules loaded once, the stream
// service and its file, the preview's fit and what it draws.

#include "EngineWindowFixture.h"

#include "BulletScreen.h"
#include "LiveArgs.h"
#include "LogFiles.h"
#include "ObsManager.h"
#include "OutputHandlers.h"
#include "Platform.h"
#include "StatusBar.h"
#include "TestScene.h"
#include "TestSupport.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "GuiDriver.h"

#include <QDir>
#include <QImage>
#include <QStackedWidget>

#include <util/platform.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>

using namespace quorvel::test;

namespace {

// Canvas and output have the same size, so the output needs no scaling. It has to reach the
// profile through writeProfile before the window opens.
constexpr const char* kSmallCanvas = "[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\nOutputCType=1\n";

// Holds copies of the strings, so a state can be compared after the service it came from was
// replaced.
struct ServiceState {
    std::string type;
    std::string name;
    std::string server;
};

// A service without a name gives an empty string, since a std::string can't be built from null.
// The strings are copied into the result before the settings reference is released.
ServiceState serviceState(obs_service_t* service)
{
    OBSDataAutoRelease settings = obs_service_get_settings(service);
    return {obs_service_get_type(service), obs_service_get_name(service) ? obs_service_get_name(service) : "",
            obs_data_get_string(settings, "server")};
}

std::string serviceFile()
{
    return profileFolder() + "/service.json";
}

} // namespace

TEST(EngineSetupTest, FreshProfileStartsWithEveryModuleLoadedOnce)
{
    // Capturing starts before the window opens, so the messages of module loading are in the text
    // searched at the end.
    StderrCapture log;
    // The program runs in its own folder, where libobs's relative default
    // module folder reaches our modules a second time.
    ASSERT_EQ(chdir((stageDir() + "/bin/64bit").c_str()), 0);
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);

    obs_video_info video = {};
    ASSERT_TRUE(obs_get_video_info(&video));
    EXPECT_EQ(video.base_width, 1920u) << "the canvas of a fresh profile is the screen";
    EXPECT_EQ(video.base_height, 1080u);
    EXPECT_EQ(video.output_format, VIDEO_FORMAT_NV12);
    EXPECT_EQ(video.colorspace, VIDEO_CS_601);
    EXPECT_EQ(video.fps_num, 30u);

    // The handler is held by a base pointer; the cast gives null for any other kind, so this
    // checks which one the profile chose.
    EXPECT_NE(dynamic_cast<SimpleOutput*>(window->outputHandler.get()), nullptr);
    const ServiceState service = serviceState(window->GetStreamService());
    EXPECT_EQ(service.type, "rtmp_common");
    EXPECT_EQ(service.name, "default_service");
    EXPECT_FALSE(os_file_exists(serviceFile().c_str())) << "only a broadcast writes the service";
    EXPECT_NE(window->previewShapes.unitBox, nullptr);
    EXPECT_NE(window->previewShapes.unitCircle, nullptr);
    EXPECT_EQ(window->signalHandlers.size(), 4u);
    EXPECT_EQ(window->saveBlockCount, 0) << "saving is enabled after the set-up";
    // The call returns a new reference, which the auto-release type gives back. Channel 0 is where
    // the window puts its scene.
    OBSSourceAutoRelease scene = obs_get_output_source(0);
    ASSERT_NE(scene, nullptr);
    EXPECT_STREQ(obs_source_get_name(scene), "DefaultScene");

    // The ids are of different kinds: source, encoder, output and service. The four look-ups are
    // tried in turn, and one display name is enough to show that the id's module registered it.
    for (const char* id : {"image_source", "obs_x264", "ffmpeg_aac", "rtmp_output", "rtmp_custom"})
        EXPECT_TRUE(obs_source_get_display_name(id) || obs_encoder_get_display_name(id)
                    || obs_output_get_display_name(id) || obs_service_get_display_name(id))
            << id << " is not registered";
    const std::string text = log.text();
    EXPECT_EQ(text.find("Duplicate library"), std::string::npos) << text;
    EXPECT_EQ(text.find("already exists"), std::string::npos) << text;
}

// The rows build on one another, because the profile keeps the keys of earlier rows. The second
// row sets no size and still expects 640x360 from the first; the third sets no range and still
// expects the full range set by the second. Moving or removing a row changes what the later ones
// should expect.
TEST(EngineSetupTest, ResetsFollowTheProfile)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    config_t* profile = window->GetProfileConfig();

    const struct {
        std::vector<std::pair<const char*, const char*>> video;
        uint32_t baseCX, baseCY, outputCX, outputCY;
        video_format format;
        video_colorspace space;
        video_range_type range;
        obs_scale_type scale;
    } rows[] = {
        {{{"BaseCX", "640"}, {"BaseCY", "360"}, {"OutputCX", "320"}, {"OutputCY", "180"}, {"ColorFormat", "nv12"}},
         640, 360, 320, 180, VIDEO_FORMAT_NV12, VIDEO_CS_601, VIDEO_RANGE_PARTIAL, OBS_SCALE_BICUBIC},
        {{{"ColorFormat", "i444"}, {"ColorSpace", "709"}, {"ColorRange", "full"}, {"ScaleType", "Lanczos"}},
         640, 360, 320, 180, VIDEO_FORMAT_I444, VIDEO_CS_709, VIDEO_RANGE_FULL, OBS_SCALE_LANCZOS},
        {{{"ColorFormat", "YUY2"}, {"ColorSpace", "601"}, {"ScaleType", "bilinear"}},
         640, 360, 320, 180, VIDEO_FORMAT_RGBA, VIDEO_CS_601, VIDEO_RANGE_FULL, OBS_SCALE_BILINEAR},
        // An unset size takes 1920x1080, and the output follows the canvas.
        {{{"BaseCX", "0"}, {"OutputCY", "0"}, {"ColorFormat", "I420"}, {"ColorRange", "Partial"}, {"ScaleType", "x"}},
         1920, 1080, 1920, 1080, VIDEO_FORMAT_I420, VIDEO_CS_601, VIDEO_RANGE_PARTIAL, OBS_SCALE_BICUBIC},
    };
    // The keys are written first and the reset comes after them, since the reset is what carries
    // the profile over to libobs. The result is read back from libobs, not from the window.
    for (const auto& row : rows) {
        for (const auto& [key, value] : row.video)
            config_set_string(profile, "Video", key, value);
        ASSERT_EQ(window->ResetEngineVideo(), OBS_VIDEO_SUCCESS);
        obs_video_info video = {};
        ASSERT_TRUE(obs_get_video_info(&video));
        // Names the row by its first key only; the second and third rows therefore share the label
        // "after ColorFormat".
        const std::string where = "after " + std::string(row.video.front().first);
        EXPECT_EQ(video.base_width, row.baseCX) << where;
        EXPECT_EQ(video.base_height, row.baseCY) << where;
        EXPECT_EQ(video.output_width, row.outputCX) << where;
        EXPECT_EQ(video.output_height, row.outputCY) << where;
        EXPECT_EQ(video.output_format, row.format) << where;
        EXPECT_EQ(video.colorspace, row.space) << where;
        EXPECT_EQ(video.range, row.range) << where;
        EXPECT_EQ(video.scale_type, row.scale) << where;
    }
    // The last row set only BaseCX and OutputCY to 0. BaseCY was still 360 and OutputCX still 320
    // from the first row, so 1080 and 1920 here show that both sizes were replaced as pairs and
    // stored in the profile.
    EXPECT_EQ(config_get_uint(profile, "Video", "BaseCY"), 1080u) << "the fallback is written back";
    EXPECT_EQ(config_get_uint(profile, "Video", "OutputCX"), 1920u);

    const struct {
        const char* channels;
        speaker_layout speakers;
    } audioRows[] = {{"Mono", SPEAKERS_MONO}, {"mono", SPEAKERS_STEREO}, {"Stereo", SPEAKERS_STEREO}};
    // The channel name is matched with its case: "Mono" gives one channel, while "mono" is not
    // recognised and ends as stereo.
    for (const auto& row : audioRows) {
        config_set_string(profile, "Audio", "ChannelSetup", row.channels);
        ASSERT_TRUE(window->ResetEngineAudio()) << row.channels;
        obs_audio_info audio = {};
        ASSERT_TRUE(obs_get_audio_info(&audio));
        EXPECT_EQ(audio.speakers, row.speakers) << row.channels;
    }

    // Starting from the simple handler, the mode goes to advanced and back, so both resets have to
    // replace the handler for the checks to pass. Lower-case "advanced" is accepted here.
    config_set_string(profile, "Output", "Mode", "advanced");
    window->ResetOutputHandler();
    EXPECT_NE(dynamic_cast<AdvancedOutput*>(window->outputHandler.get()), nullptr);
    config_set_string(profile, "Output", "Mode", "Simple");
    window->ResetOutputHandler();
    EXPECT_NE(dynamic_cast<SimpleOutput*>(window->outputHandler.get()), nullptr);
}

// libobs counts its own main view among the views left at a video reset: a
// reset says nothing of it, but a view someone left behind is still told.
TEST(EngineSetupTest, AResetReportsOnlyViewsLeftBehind)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    config_t* profile = window->GetProfileConfig();
    // Two different widths, so both resets ask for a canvas other than the current one.
    const char* const widths[] = {"640", "320"};

    StderrCapture log;
    config_set_string(profile, "Video", "BaseCX", widths[0]);
    ASSERT_EQ(window->ResetEngineVideo(), OBS_VIDEO_SUCCESS);
    // Checked before the extra view exists, so a message found here could only be about the main
    // view.
    EXPECT_EQ(log.text().find("remaining views"), std::string::npos) << log.text();

    obs_view_t* leftBehind = obs_view_create();
    ASSERT_NE(obs_view_add(leftBehind), nullptr);
    config_set_string(profile, "Video", "BaseCX", widths[1]);
    ASSERT_EQ(window->ResetEngineVideo(), OBS_VIDEO_SUCCESS);
    // The count is libobs's own and includes the main view: one main view and one left behind make
    // 2.
    EXPECT_NE(log.text().find("Number of remaining views: 2"), std::string::npos) << log.text();
    // The view is taken out of the rendering list before it is freed; the other order would leave
    // libobs drawing a destroyed view.
    obs_view_remove(leftBehind);
    obs_view_destroy(leftBehind);
}

TEST(EngineSetupTest, ChannelAudioDeviceIsKeptReplacedOrCleared)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    // The image source stands in for a device source: only "device_id" counts.
    window->SetChannelAudioDevice("image_source", "first", "Device", 5);
    // This reference is held to the end of the case. It keeps the first source alive after the
    // channel drops it, so the second source can't get the same address and the pointer
    // comparisons below stay meaningful.
    OBSSourceAutoRelease first = obs_get_output_source(5);
    ASSERT_NE(first, nullptr);

    // Same device id under another name: the pointer must be unchanged, so the name alone does not
    // cause a new source.
    window->SetChannelAudioDevice("image_source", "first", "Other name", 5);
    OBSSourceAutoRelease same = obs_get_output_source(5);
    EXPECT_EQ(same.Get(), first.Get()) << "the device already there stays";

    window->SetChannelAudioDevice("image_source", "second", "Device 2", 5);
    OBSSourceAutoRelease second = obs_get_output_source(5);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second.Get(), first.Get());
    EXPECT_STREQ(obs_source_get_name(second), "Device 2");

    // The id "disabled" stands for no device. The channel is emptied and no source called "Device
    // 3" takes its place.
    window->SetChannelAudioDevice("image_source", "disabled", "Device 3", 5);
    OBSSourceAutoRelease cleared = obs_get_output_source(5);
    EXPECT_EQ(cleared, nullptr);
}

TEST(EngineSetupTest, TeardownSavesTheWindowOnceAndIsHarmlessAgain)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    // Shutdown frees the engine parts but leaves the window object itself alive, which is why its
    // members can still be read below.
    window->Shutdown();
    EXPECT_EQ(window->outputHandler, nullptr);
    EXPECT_EQ(window->previewShapes.unitBox, nullptr);
    EXPECT_FALSE(window->streamService);

    char path[512];
    ASSERT_GT(userConfigPath(path, sizeof(path), "QuorvelCastrel/global.ini"), 0);
    // Kept as the reference text for the comparison after the repeated teardowns.
    const std::string saved = readFile(path);
    EXPECT_NE(saved.find("LastVersion=917506"), std::string::npos) << saved;

    // Again by hand, by the logout road and by the destructor: nothing more.
    config_set_int(ObsManager::instance()->GlobalConfig(), "General", "LastVersion", 1);
    // LastVersion is now 1 in memory only, as config_set_int does not write the file. A repeated
    // teardown that saved the configuration as it stands would put that 1 into the file, and the
    // comparison below would fail.
    window->Shutdown();
    ObsManager::instance()->shutdownMainWindow();
    delete window;
    EXPECT_EQ(readFile(path), saved);
    // Deleting the window also clears the manager's record of it, so no pointer to the deleted
    // window is handed out.
    EXPECT_EQ(ObsManager::currentMainWindow(), nullptr);
}

TEST(EngineSetupTest, FailedSetUpIsShownAndLoggedAndTheNextSignInTriesAgain)
{
    // The folder has to exist before the handler writes debug.log into it.
    QDir().mkpath(logFolderPath());
    qInstallMessageHandler(logMessageHandler);
    config_t* global = ObsManager::instance()->GlobalConfig();
    const struct {
        std::string profileDir;
        const char* failure;
    } rows[] = {
        // A profile folder whose path no buffer holds: basic.ini can't be opened.
        {std::string(600, 'p'), "Failed to load basic.ini"},
        // A profile folder whose parent is missing can't be made.
        {"missing/parent/profile", "Failed to load basic.ini"},
    };
    for (const auto& row : rows) {
        config_set_string(global, "Basic", "ProfileDir", row.profileDir.c_str());
        QString shown;
        // Arranged before showMainWindow, which does not return while the failure dialog is open.
        // The callback writes to a local by reference, so it must run within this turn of the
        // loop.
        const auto answered = gui::onNextModal([&](QWidget* dialog) {
            shown = gui::findChild(dialog, QStringLiteral("label"))->property("text").toString();
            gui::click(gui::findChild(dialog, QStringLiteral("confirmButton")));
        });
        // Stays null when nothing is thrown; EXPECT_STREQ then reports a mismatch and does not
        // read through the pointer.
        const char* thrown = nullptr;
        try {
            ObsManager::instance()->showMainWindow();
        } catch (const char* failure) {
            thrown = failure;
        }
        // Shortens the 600-character folder name to 30 characters in failure messages; the other
        // path has 22 and stays whole.
        const std::string where = row.profileDir.substr(0, 30);
        EXPECT_STREQ(thrown, row.failure) << where << ": the caller still learns of the failure";
        EXPECT_TRUE(*answered) << where;
        EXPECT_EQ(shown, QString::fromUtf8(row.failure)) << where;
        EXPECT_EQ(ObsManager::currentMainWindow(), nullptr) << where << ": the half-built window is discarded";
    }
    // Null brings back Qt's default handler, so messages from later tests don't go to this log.
    qInstallMessageHandler(nullptr);
    const std::string debugLog = readFile((logFolderPath() + QStringLiteral("/debug.log")).toStdString());
    EXPECT_NE(debugLog.find("]-- Failed to load basic.ini\n"), std::string::npos) << debugLog;

    // The next sign-in, with the profile usable again, builds the window anew.
    config_set_string(global, "Basic", "ProfileDir", "Untitled");
    // Runs in the same process as the two failures, so this also shows that they left nothing
    // behind that blocks a new window.
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->GetProfileConfig(), nullptr);
    EXPECT_NE(window->outputHandler, nullptr);
    EXPECT_TRUE(window->GetSingleScene());
}

TEST(StreamServiceTest, ServiceFileGivesTheServiceOrTheDefault)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);

    // The cases go from no file, through a valid one, to a missing type, an unknown type, cut-off
    // JSON and plain garbage. A missing type falls back to the default type but keeps the server
    // from the settings; an unreadable file loses both. Loading succeeds in every row.
    const struct {
        const char* file; // null: no file
        ServiceState expected;
    } rows[] = {
        {nullptr, {"rtmp_common", "default_service", ""}},
        {R"({"type": "rtmp_custom", "settings": {"server": "rtmp://127.0.0.1/live/a"}})",
         {"rtmp_custom", "default_service", "rtmp://127.0.0.1/live/a"}},
        {R"({"settings": {"server": "rtmp://127.0.0.1/live/b"}})",
         {"rtmp_common", "default_service", "rtmp://127.0.0.1/live/b"}},
        {R"({"type": "no_such_service"})", {"rtmp_common", "default_service", ""}},
        {"{\"type\": \"rtmp_cus", {"rtmp_common", "default_service", ""}},
        {"\x01\xff garbage", {"rtmp_common", "default_service", ""}},
    };
    // The backup is removed along with the file, because loading falls back to it when the file is
    // broken. One left from an earlier save would supply a server where the broken rows expect
    // none.
    for (const auto& row : rows) {
        ::unlink(serviceFile().c_str());
        ::unlink((serviceFile() + ".bak").c_str());
        // The stream is a temporary, closed at the end of the statement, so the whole text is on
        // disk before the service is loaded.
        if (row.file)
            std::ofstream(serviceFile()) << row.file;
        ASSERT_TRUE(window->SetUpStreamService()) << (row.file ? row.file : "no file");
        const ServiceState state = serviceState(window->GetStreamService());
        EXPECT_EQ(state.type, row.expected.type) << (row.file ? row.file : "no file");
        EXPECT_EQ(state.name, row.expected.name);
        EXPECT_EQ(state.server, row.expected.server);
    }

    // A broken file falls back to the copy the last save kept.
    window->UsePushUrl("rtmp://127.0.0.1/live/first");
    // The second save moves the first address into the backup. After the main file is broken
    // below, the loaded server must be the first address and not the second.
    window->UsePushUrl("rtmp://127.0.0.1/live/second");
    std::ofstream(serviceFile(), std::ios::trunc) << "{broken";
    ASSERT_TRUE(window->LoadStreamService());
    EXPECT_EQ(serviceState(window->GetStreamService()).server, "rtmp://127.0.0.1/live/first");
}

TEST(StreamServiceTest, PushAddressIsSavedPrivatelyAndReplacesTheFileWhole)
{
    // Starts before the window does, so the log search at the end covers start-up as well as both
    // saves.
    StderrCapture log;
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    const std::string key = "Sk-7Hq2Wz9";
    const std::string first = "rtmp://127.0.0.1:1935/live/" + key;
    // Quotes and a backslash have to be escaped in JSON. The address must come back unchanged both
    // from the file and through the service.
    const std::string second = "rtmp://127.0.0.1:1935/live/\"quoted\"\\back" + key;

    window->UsePushUrl("");
    EXPECT_FALSE(os_file_exists(serviceFile().c_str())) << "an empty address changes nothing";

    window->UsePushUrl(first);
    struct stat before = {};
    ASSERT_EQ(stat(serviceFile().c_str(), &before), 0);
    // The mask leaves only the permission bits: 0600 lets the owner read and write and gives group
    // and others nothing.
    EXPECT_EQ(before.st_mode & 0777, 0600u);

    window->UsePushUrl(second);
    struct stat after = {};
    ASSERT_EQ(stat(serviceFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    // Writing into the existing file would keep its inode number; a rename brings in the new
    // file's number. A reader therefore finds either the old file or the new one, not a
    // half-written mix.
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file is renamed over the old one";
    // The rename uses up the temporary file, so one left over would mean that the last step did
    // not happen.
    EXPECT_FALSE(os_file_exists((serviceFile() + ".tmp").c_str()));
    EXPECT_EQ(serviceState(window->GetStreamService()).server, second);

    OBSDataAutoRelease saved = obs_data_create_from_json_file(serviceFile().c_str());
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(obs_data_get_string(saved, "type"), "rtmp_custom");
    OBSDataAutoRelease settings = obs_data_get_obj(saved, "settings");
    EXPECT_EQ(obs_data_get_string(settings, "server"), second);
    // The service's hotkey data is left out of the saved file.
    EXPECT_FALSE(obs_data_has_user_value(saved, "hotkeys"));

    // The next start reads it back.
    window->streamService = nullptr;
    // With the service in memory dropped above, the address can come only from the file.
    ASSERT_TRUE(window->SetUpStreamService());
    EXPECT_EQ(serviceState(window->GetStreamService()).server, second);
    EXPECT_EQ(serviceState(window->GetStreamService()).name, "default_service");

    // Both addresses contain the key, so a log line that printed either of them in full would be
    // caught here.
    EXPECT_EQ(log.text().find(key), std::string::npos) << "the stream key reached the log";
}

TEST(PreviewTest, CanvasIsFittedInsideTheMargin)
{
    // No engine is started: the fit needs only the widget's size and the canvas size passed in.
    mainwindow window;
    // The margin is 10 pixels a side. In an 820x480 widget 800x460 remain; the width limits,
    // giving 800 * 1080 / 1920 = 450 high and a top of 240 - 225 = 15. At 1000x480 the height
    // limits: 460 * 1920 / 1080 is cut to 817. The left edge is 500 - 408 = 92, with both halves
    // rounded down; halving the difference of 183 would give 91.
    const struct {
        int widgetCX, widgetCY;
        int left, top, width, height;
        float zoom;
    } rows[] = {
        {820, 480, 10, 15, 800, 450, 800.0f / 1920.0f},
        {1000, 480, 92, 10, 817, 460, 460.0f / 1080.0f},
        {660, 380, 10, 10, 640, 360, 640.0f / 1920.0f}, // same shape: fitted by width
        {15, 300, 0, 0, 0, 0, 0.0f},                    // narrower than the margin: nothing
    };
    for (const auto& row : rows) {
        // The size is set before the fit, which works from the widget's current size.
        window.ui->preview->resize(row.widgetCX, row.widgetCY);
        window.FitPreview(1920, 1080);
        const std::string where = std::to_string(row.widgetCX) + "x" + std::to_string(row.widgetCY);
        EXPECT_EQ(window.previewLeft, row.left) << where;
        EXPECT_EQ(window.previewTop, row.top) << where;
        EXPECT_EQ(window.previewWidth, row.width) << where;
        EXPECT_EQ(window.previewHeight, row.height) << where;
        // The zoom comes from a division, so it is compared within float rounding and not bit for
        // bit.
        EXPECT_FLOAT_EQ(window.previewZoom, row.zoom) << where;
    }
}

TEST(PreviewTest, PreviewShowsTheSceneInTheFittedRectangle)
{
    // The profile must be in place before the window opens, as start-up takes the canvas size from
    // it.
    writeProfile(kSmallCanvas);
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    // Declared before the scene, so the folder is destroyed after the scene that was given its
    // path.
    TempDir pictures;
    TestScene scene(pictures.path());
    // The source list's first row brings the preview page.
    window->ui->stackedWidget->setCurrentIndex(1);
    LiveQTDisplay* preview = window->ui->preview;
    // The display is created late and the zoom is 0 until a fit has run. With a zoom of 0, every
    // canvas point would map to the same pixel below.
    ASSERT_TRUE(gui::waitFor([&] { return preview->GetDisplay() != nullptr && window->previewZoom > 0; }));

    // Canvas point -> screen pixel, as the fit places it.
    const auto onScreen = [&](int x, int y) {
        // The origin is read afresh at each call, so a window that moves while waiting is still
        // probed in the right place. With a zoom of 0.5, canvas x 200 lies 100 pixels right of the
        // fitted rectangle's left edge.
        const QPoint origin = preview->mapToGlobal(QPoint(0, 0));
        return QPoint(origin.x() + window->previewLeft + int(float(x) * window->previewZoom),
                      origin.y() + window->previewTop + int(float(y) * window->previewZoom));
    };
    const auto near = [](QRgb pixel, int r, int g, int b) {
        // Each channel may be off by up to 23, which allows for colour conversion: red 40 accepts
        // 17 to 63. The blue and the yellow differ by far more than that.
        return std::abs(qRed(pixel) - r) < 24 && std::abs(qGreen(pixel) - g) < 24 && std::abs(qBlue(pixel) - b) < 24;
    };
    const std::string shot = pictures.path() + "/preview.png";
    QImage screen;
    // Drawing runs on its own schedule, so screenshots are repeated until both colours appear in
    // the same one. A failed or unreadable screenshot counts as not yet drawn.
    const bool drawn = gui::waitFor([&] {
        if (!takeScreenshot(shot) || !screen.load(QString::fromStdString(shot)))
            return false;
        return near(screen.pixel(onScreen(500, 300)), 40, 90, 200) && near(screen.pixel(onScreen(200, 140)), 240, 200, 40);
    }, 20s);
    EXPECT_TRUE(drawn) << "blue " << std::hex << screen.pixel(onScreen(500, 300)) << ", yellow "
                       << screen.pixel(onScreen(200, 140));
    // The margin around the fitted rectangle shows no scene.
    EXPECT_FALSE(near(screen.pixel(onScreen(0, 0) - QPoint(5, 5)), 40, 90, 200));
}

namespace {

// Counts the preview's frames from its first one: put ahead of the window's
// own drawing, so a frame is counted before that drawing is done.
void countFrame(void* frames, uint32_t, uint32_t)
{
    // libobs calls this on its graphics thread while the test reads the count on the main thread,
    // hence the atomic.
    static_cast<std::atomic<int>*>(frames)->fetch_add(1);
}

void countFramesAheadOfTheWindow(mainwindow* window, std::atomic<int>& frames)
{
    obs_display_t* display = window->ui->preview->GetDisplay();
    // libobs runs draw callbacks in the order they were added. The window's own one is removed and
    // added again so that it comes after the counter.
    obs_display_remove_draw_callback(display, mainwindow::RenderPreview, window);
    obs_display_add_draw_callback(display, countFrame, &frames);
    obs_display_add_draw_callback(display, mainwindow::RenderPreview, window);
}

// The scene file of a first start (no file: an empty scene), or one holding a
// picture, which the preview shows.
void writeSceneFile(bool withPicture, const std::string& folder)
{
    if (!withPicture)
        return;
    // The path goes into the JSON below as it is, so the folder must not contain quotes or
    // backslashes.
    const std::string picture = folder + "/picture.png";
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 200));
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    char path[512];
    ASSERT_GT(userConfigPath(path, sizeof(path), "QuorvelCastrel/basic/scenes/Default.json"), 0);
    // The scene's item refers to its source by name, so "picture" has to match in both places, as
    // "Scene" must in the current scene, the scene order and the source.
    std::ofstream(path)
        << R"({"name":"Default","current_scene":"Scene","current_program_scene":"Scene","scene_order":[{"name":"Scene"}],)"
        << R"("sources":[{"id":"image_source","versioned_id":"image_source","name":"picture","settings":{"file":")"
        << picture << R"("}},{"id":"scene","versioned_id":"scene","name":"Scene","settings":{"id_counter":1,"items":)"
        << R"([{"name":"picture","id":1,"visible":true,"pos":{"x":0,"y":0},"scale":{"x":1.0,"y":1.0},"align":5}]}}]})";
}

// The parameter says whether the scene holds a picture, and so whether there is a first frame to
// wait for.
class LiveWindowsTest : public ::testing::TestWithParam<bool> {};

} // namespace

// The chat overlay, the desktop statistics strip and the status bar are not
// on the way to the preview's first frame: they come once it is drawn, or at
// once when the scene is empty and there is no preview to draw.
TEST_P(LiveWindowsTest, ComeAfterThePreviewsFirstFrame)
{
    const bool withPicture = GetParam();
    // The profile and the scene file are both written before the window is shown, because it reads
    // them while starting.
    writeProfile(kSmallCanvas);
    TempDir pictures;
    writeSceneFile(withPicture, pictures.path());
    ObsManager::instance()->showMainWindow();
    mainwindow* window = ObsManager::currentMainWindow();
    ASSERT_NE(window, nullptr);
    // The preview's display is made at the window's first exposure.
    ASSERT_EQ(window->ui->preview->GetDisplay(), nullptr);
    // Outlives the case: the display may still draw while the window goes.
    static std::atomic<int> frames{0};
    // Connected while the display does not exist yet, so the counter is in place from the moment
    // it is made and no frame goes uncounted.
    QObject::connect(window->ui->preview, &LiveQTDisplay::DisplayCreated, window,
                     [window] { countFramesAheadOfTheWindow(window, frames); });

    // Differs from a real count of 0, which would mean that the overlay came before any frame.
    int framesAtTheirComing = -1;
    ASSERT_TRUE(gui::waitFor(
        [&] {
            if (!window->bulletScreen)
                return false;
            // Read in the same poll that first sees the overlay. Frames go on being drawn, so a
            // count taken after the wait could hide an overlay that came too early.
            framesAtTheirComing = frames.load();
            return true;
        },
        20s));
    EXPECT_EQ(window->ui->preview->isVisible(), withPicture);
    // With an empty scene the preview is hidden and the frame count says nothing about the order.
    if (withPicture) {
        EXPECT_GT(framesAtTheirComing, 0) << "the overlay came before the preview's first frame";
    }
    EXPECT_NE(window->statusBar, nullptr);
    EXPECT_NE(window->liveArgs, nullptr);
    // The overlay object can exist before it is shown, so its visibility gets a wait of its own.
    // The other two are created as well but stay hidden.
    EXPECT_TRUE(gui::waitFor([&] { return window->bulletScreen->isVisible(); }));
    EXPECT_FALSE(window->statusBar->isVisible());
    EXPECT_FALSE(window->liveArgs->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Scene, LiveWindowsTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the two cases readable names in place of 0 and 1; they must
                             // be unique and free of spaces.
                             return info.param ? std::string("WithAPicture") : std::string("Empty");
                         });
