// The main window's side of the engine: set-up right after libobs started,
// the audio, video and output resets the settings dialog repeats, the audio
// devices on libobs's output channels, and the teardown.

#include "mainwindow.h"

#include "BulletSettings.h"
#include "FileManifest.h"
#include "ObsManager.h"
#include "OutputHandlers.h"
#include "Platform.h"
#include "ProfileVideo.h"
#include "StatusBar.h"
#include "alertdialog.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtDebug>

#include <util/platform.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// What the teardown stores as the last version that ran.
constexpr int kLastVersion = 0xe0002;

config_t* globalConfig()
{
    return ObsManager::instance()->GlobalConfig();
}

const char* videoFailureText(int result)
{
    switch (result) {
    case OBS_VIDEO_MODULE_NOT_FOUND:
        return "Failed to initialize video:  Graphics module not found";
    case OBS_VIDEO_INVALID_PARAM:
        return "Failed to initialize video:  Invalid parameters";
    case OBS_VIDEO_NOT_SUPPORTED:
        return "Failed to initialize video:  Required graphics API functionality not found on these drivers or "
               "unavailable on this equipment";
    default:
        return "Failed to initialize video:  Unspecified error";
    }
}

void addModulePath(const std::string& binaries, const std::string& data)
{
    obs_add_module_path(binaries.c_str(), data.c_str());
}

} // namespace

void addPluginModulePaths(const QString& installRoot)
{
    char path[512];
    if (userConfigPath(path, sizeof(path), "QuorvelCastrel/plugins/%module%") > 0)
        addModulePath(std::string(path) + "/bin/64bit", std::string(path) + "/data");

    // Debian's libobs pairs its own module folder with the system's data
    // folder, so our modules come from the installed tree, found as the
    // update client finds it.
    if (!installRoot.isEmpty())
        addModulePath((installRoot + QStringLiteral("/obs-plugins/64bit")).toStdString(),
                      (installRoot + QStringLiteral("/data/obs-plugins/%module%")).toStdString());
}

void mainwindow::InitEngine()
{
    config_t* global = globalConfig();
    const char* collection = global ? config_get_string(global, "Basic", "SceneCollectionFile") : nullptr;
    if (!collection)
        throw "Failed to get scene collection name";

    char relativeName[512];
    if (std::snprintf(relativeName, sizeof(relativeName), "QuorvelCastrel/basic/scenes/%s.json", collection) <= 0)
        throw "Failed to create scene collection file name";
    char sceneCollectionPath[512];
    if (userConfigPath(sceneCollectionPath, sizeof(sceneCollectionPath), relativeName) <= 0)
        throw "Failed to get scene collection json file path";

    if (!OpenProfileConfig())
        throw "Failed to load basic.ini";
    if (!ResetEngineAudio())
        throw "Failed to initialize audio";
    const int videoResult = ResetEngineVideo();
    if (videoResult != OBS_VIDEO_SUCCESS)
        throw videoFailureText(videoResult);

    loadBulletSettings(profileConfig);
    // The manifest hashes every file of the installed tree, and nothing on
    // the way to the first preview frame needs it. The application object
    // waits for the pool's work before it goes.
    if (config_get_bool(global, "Version", "GenerateManifest"))
        QThreadPool::globalInstance()->start([global] { generateManifest(global); });
    ConnectGlobalSignals();

    ObsManager::instance()->loadEngineModules(updateRootPath());

    ResetOutputHandler();
    if (!SetUpStreamService())
        throw "Failed to initialize service";

    sceneDuplicationMode = config_get_bool(global, "BasicWindow", "SceneDuplicationMode");
    swapScenesMode = config_get_bool(global, "BasicWindow", "SwapScenesMode");
    editPropertiesMode = config_get_bool(global, "BasicWindow", "EditPropertiesMode");

    saveBlockCount--;
    LoadSceneCollection(sceneCollectionPath);
    saveBlockCount++;
    // After the scene's files are read: libobs's graphics may still be busy
    // with the early start's first drawing, and the shapes wait for them.
    CreatePreviewShapes();

    previewEnabled = config_get_bool(global, "BasicWindow", "PreviewEnabled");
    if (!previewEnabled)
        UpdatePreviewShown();
    saveBlockCount--;

    connect(ui->preview, &LiveQTDisplay::DisplayCreated, this, &mainwindow::onDisplayCreated);
    // A display made before the set-up (the window was shown already) never
    // announces itself again.
    if (ui->preview->GetDisplay())
        onDisplayCreated(ui->preview);
}

bool mainwindow::ResetEngineAudio()
{
    obs_audio_info audio = {};
    audio.samples_per_sec = uint32_t(config_get_uint(profileConfig, "Audio", "SampleRate"));
    const char* channels = config_get_string(profileConfig, "Audio", "ChannelSetup");
    audio.speakers = channels && std::strcmp(channels, "Mono") == 0 ? SPEAKERS_MONO : SPEAKERS_STEREO;
    return obs_reset_audio(&audio);
}

int mainwindow::ResetEngineVideo()
{
    obs_video_info video = profileVideoInfo(profileConfig, ObsManager::instance()->graphicsModuleName());
    // libobs started early runs the stored profile's video already: a reset
    // would only stop and rebuild the same video. OpenGL is the only
    // renderer here, so there is no other module to retry.
    const int result = videoRunsAs(video) ? OBS_VIDEO_SUCCESS : obs_reset_video(&video);
    if (result == OBS_VIDEO_SUCCESS)
        FitPreview(int(video.base_width), int(video.base_height));
    return result;
}

bool mainwindow::ResetOutputHandler()
{
    const bool advanced = textIs(config_get_string(profileConfig, "Output", "Mode"), "Advanced");
    // A handler in use keeps its kind until it stops.
    if (outputHandler && outputHandler->Active()) {
        outputHandler->ReapplySettings();
        return true;
    }
    // The new handler is built while the old one still serves: when libobs
    // refuses part of it, the old one stays and going live keeps working.
    std::shared_ptr<BasicOutputHandler> built;
    try {
        built.reset(advanced ? static_cast<BasicOutputHandler*>(newAdvancedOutput(this))
                             : static_cast<BasicOutputHandler*>(newSimpleOutput(this)));
    } catch (const char* failure) {
        if (!outputHandler)
            throw;
        qDebug("新的推流设置无法应用，沿用原来的推流输出：%s", failure);
        alertdialog box(this);
        box.showMessage(QStringLiteral("新的推流设置无法应用，仍使用原来的设置"), nullptr, false);
        return false;
    }
    outputHandler = std::move(built);
    return true;
}

void mainwindow::StreamAudioTracksLimited(int tracks)
{
    qDebug("推流只能带一条音轨，多音轨设置的 %d 条音轨中只推送音轨1", tracks);
    alertdialog box(this);
    box.showMessage(QStringLiteral("直播推流只能带一条音轨：多音轨设置中只有音轨1会被推送"), nullptr, false);
}

void mainwindow::SetChannelAudioDevice(const char* sourceId, const char* deviceId, const char* deviceName, int channel)
{
    OBSSourceAutoRelease current = obs_get_output_source(uint32_t(channel));
    if (current) {
        OBSDataAutoRelease settings = obs_source_get_settings(current);
        const char* currentId = obs_data_get_string(settings, "device_id");
        if (currentId && deviceId && std::strcmp(currentId, deviceId) == 0)
            return;
    }
    obs_set_output_source(uint32_t(channel), nullptr);
    if (!deviceId || std::strcmp(deviceId, "disabled") == 0)
        return;

    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "device_id", deviceId);
    OBSSourceAutoRelease source = obs_source_create(sourceId, deviceName, settings, nullptr);
    obs_set_output_source(uint32_t(channel), source);
}

void mainwindow::ConnectGlobalSignals()
{
    signal_handler_t* handler = obs_get_signal_handler();
    const struct {
        const char* signal;
        signal_callback_t callback;
    } connections[] = {
        {"source_remove", mainwindow::onSourceRemove},
        {"source_activate", mainwindow::onSourceActivate},
        {"source_deactivate", mainwindow::onSourceDeactivate},
        {"source_rename", mainwindow::onSourceRename},
    };
    for (const auto& connection : connections)
        signalHandlers.push_back(std::make_shared<OBSSignal>(handler, connection.signal, connection.callback, this));
}

void mainwindow::Shutdown()
{
    if (shutdownDone)
        return;
    shutdownDone = true;
    closing = true;

    // The status bar follows the stream output through a plain pointer and
    // two signal connections; it lets go before the output does.
    if (statusBar)
        statusBar->OnStreamEnd();
    endBroadcastForExit();
    releaseScene();
    streamService = nullptr;
    if (outputHandler)
        outputHandler->waitForEncodersToStop();
    outputHandler.reset();

    obs_display_remove_draw_callback(ui->preview->GetDisplay(), mainwindow::RenderPreview, this);
    if (previewShapes.unitBox) {
        PreviewShapes& shapes = previewShapes;
        obs_enter_graphics();
        for (gs_vertbuffer_t** buffer : {&shapes.unitBox, &shapes.leftEdge, &shapes.topEdge, &shapes.rightEdge,
                                         &shapes.bottomEdge, &shapes.unitCircle}) {
            gs_vertexbuffer_destroy(*buffer);
            *buffer = nullptr;
        }
        for (gs_texture_t** colour : {&shapes.red, &shapes.green}) {
            gs_texture_destroy(*colour);
            *colour = nullptr;
        }
        obs_leave_graphics();
    }

    QCoreApplication::sendPostedEvents(this);

    if (config_t* global = globalConfig()) {
        const QRect normal = normalGeometry();
        config_set_int(global, "General", "LastVersion", kLastVersion);
        config_set_int(global, "BasicWindow", "cx", normal.width());
        config_set_int(global, "BasicWindow", "cy", normal.height());
        config_set_int(global, "BasicWindow", "posx", normal.x());
        config_set_int(global, "BasicWindow", "posy", normal.y());
        config_set_bool(global, "BasicWindow", "SceneDuplicationMode", sceneDuplicationMode);
        config_set_bool(global, "BasicWindow", "SwapScenesMode", swapScenesMode);
        config_set_bool(global, "BasicWindow", "EditPropertiesMode", editPropertiesMode);
        // Saved at the close only: nothing runs after it to show a box later.
        if (!ObsManager::instance()->saveGlobalConfig())
            tellLastSaveFailed(QStringLiteral("程序设置保存失败，请检查磁盘空间和文件夹权限，修改尚未保存"));
    }

    obs_fader_destroy(desktopFader);
    obs_fader_destroy(micFader);
    desktopFader = nullptr;
    micFader = nullptr;
}
