// The engine set-up keeps slow work off the way to the first preview frame:
// the manifest global.ini asks for is written after the window opens, and
// libobs started early (while the login window is up) ends up exactly as a
// start at sign-in would have made it, running the stored profile's video
// from the start.

#include "EngineWindowFixture.h"
#include "FileManifest.h"
#include "GuiDriver.h"
#include "ObsManager.h"
#include "Platform.h"
#include "SceneTestSupport.h"
#include "TestSupport.h"
#include "VersionCheck.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QFile>

#include <filesystem>
#include <fstream>

using namespace quorvel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void writeText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

} // namespace

TEST(EngineStartTest, ManifestAskedForInGlobalIniIsWrittenWholeAfterTheWindowOpens)
{
    // An installed tree of our own whose modules are the staged ones.
    TempDir root;
    fs::create_directory_symlink(stageDir() + "/obs-plugins", root.path() + "/obs-plugins");
    fs::create_directory_symlink(stageDir() + "/data", root.path() + "/data");
    writeText(root.path() + "/bin/64bit/QuorvelLive", "the program\n");
    writeText(root.path() + "/Updater", "the updater\n");
    writeText(root.path() + "/share/quorvel-live/installed-files.txt", "bin/64bit/QuorvelLive\nUpdater\n");
    setUpdateRootForTests(QString::fromStdString(root.path()));

    config_set_bool(ObsManager::instance()->GlobalConfig(), "Version", "GenerateManifest", true);
    writeProfile("[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=640\nOutputCY=360\n");
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);

    char name[512];
    const QByteArray relative = QStringLiteral("QuorvelCastrel/FileInfo_%1.ini").arg(currentVersion()).toUtf8();
    ASSERT_GT(userConfigPath(name, sizeof name, relative.constData()), 0);
    const QString path = QString::fromUtf8(name);
    const FileHashMap installed = scanInstalledFiles(QString::fromStdString(root.path()));
    ASSERT_EQ(installed.size(), 2);
    FileHashMap written;
    // The file is replaced whole, so what parses is the finished list.
    EXPECT_TRUE(gui::waitFor([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        written = parseManifest(file.readAll()).value();
        return written.size() == installed.size();
    }, 60s)) << path.toStdString() << " lists " << written.size() << " files";
    EXPECT_TRUE(written == installed);
}

TEST(EngineStartTest, EngineStartedBeforeTheWindowRunsTheProfilesCanvasWithEachModuleLoadedOnce)
{
    StderrCapture log;
    writeProfile("[Video]\nBaseCX=640\nBaseCY=360\nOutputCX=320\nOutputCY=180\nFPSType=1\nFPSInt=25\n");
    ObsManager::instance()->warmUpEngine();
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);

    obs_video_info video = {};
    ASSERT_TRUE(obs_get_video_info(&video));
    EXPECT_EQ(video.base_width, 640u);
    EXPECT_EQ(video.base_height, 360u);
    EXPECT_EQ(video.output_width, 320u);
    EXPECT_EQ(video.output_height, 180u);
    EXPECT_EQ(video.fps_num / video.fps_den, 25u);
    for (const char* source : {"image_source", "text_ft2_source", "ffmpeg_source"})
        EXPECT_NE(obs_source_get_display_name(source), nullptr) << source;
    EXPECT_NE(obs_encoder_get_display_name("obs_x264"), nullptr);
    EXPECT_NE(obs_output_get_display_name("rtmp_output"), nullptr);
    // The preview shows once the scene has something in it.
    addSource(window, "image_source", "Picture");
    EXPECT_TRUE(gui::waitFor([&] { return window->ui->preview->isDrawing(); }));
    const std::string text = log.text();
    EXPECT_EQ(text.find("is loaded already"), std::string::npos) << text;
    // Started with the profile's canvas (its colour space from the
    // defaults), the video was never stopped and rebuilt for the window.
    size_t resets = 0;
    for (size_t at = text.find("video settings reset"); at != std::string::npos;
         at = text.find("video settings reset", at + 1))
        ++resets;
    EXPECT_EQ(resets, 1u) << text;
    EXPECT_NE(text.find("base resolution:   640x360"), std::string::npos) << text;
    EXPECT_NE(text.find("quorvel-image"), std::string::npos) << "the modules were loaded: " << text;
}
