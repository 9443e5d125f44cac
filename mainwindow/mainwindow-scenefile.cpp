// The scene-collection file: the one scene, its sources and the sources on
// libobs's audio channels, in one JSON file per collection. Saves are
// deferred and coalesced; a file that can't be read is kept aside, never
// overwritten, and the user is told.

#include "mainwindow.h"

#include "ObsManager.h"
#include "Platform.h"
#include "SceneCollectionFile.h"
#include "StoredFiles.h"
#include "SaveNotices.h"
#include "alertdialog.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <util/platform.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr const char* kDefaultSceneName = "DefaultScene";

struct ChannelKey {
    const char* key;
    uint32_t channel;
};

constexpr ChannelKey kChannelKeys[] = {
    {"DesktopAudioDevice1", 1}, {"DesktopAudioDevice2", 2}, {"AuxAudioDevice1", 3},
    {"AuxAudioDevice2", 4},     {"AuxAudioDevice3", 5},
};

config_t* globalConfig()
{
    ObsManager* app = ObsManager::instance();
    return app ? app->GlobalConfig() : nullptr;
}

const char* globalCollectionName()
{
    config_t* global = globalConfig();
    return global ? config_get_string(global, "Basic", "SceneCollection") : nullptr;
}

struct ChannelSources {
    OBSSource sources[std::size(kChannelKeys)];
};

bool notChannelSource(void* data, obs_source_t* source)
{
    for (const OBSSource& channelSource : static_cast<ChannelSources*>(data)->sources) {
        if (channelSource == source)
            return false;
    }
    return true;
}

obs_data_t* buildSceneCollectionData(obs_data_array_t* sceneOrder, OBSScene scene, OBSSource programScene)
{
    obs_data_t* data = obs_data_create();
    ChannelSources channels;
    for (size_t i = 0; i < std::size(kChannelKeys); ++i) {
        OBSSourceAutoRelease source = obs_get_output_source(kChannelKeys[i].channel);
        if (!source)
            continue;
        channels.sources[i] = source.Get();
        OBSDataAutoRelease saved = obs_save_source(source);
        obs_data_set_obj(data, kChannelKeys[i].key, saved);
    }

    OBSDataArrayAutoRelease sources = obs_save_sources_filtered(notChannelSource, &channels);
    const char* sceneName = obs_source_get_name(obs_scene_get_source(scene));
    const char* programName = obs_source_get_name(programScene);
    obs_data_set_string(data, "current_scene", sceneName ? sceneName : "");
    obs_data_set_string(data, "current_program_scene", programName ? programName : "");
    obs_data_set_array(data, "scene_order", sceneOrder);
    const char* collection = globalCollectionName();
    obs_data_set_string(data, "name", collection ? collection : "");
    obs_data_set_array(data, "sources", sources);
    return data;
}

void loadChannelSource(const char* key, int channel, obs_data_t* data)
{
    OBSDataAutoRelease saved = obs_data_get_obj(data, key);
    if (!saved)
        return;
    OBSSourceAutoRelease source = obs_load_source(saved);
    if (source)
        obs_set_output_source(uint32_t(channel), source);
}

bool hasDevices(const char* sourceId)
{
    obs_properties_t* properties = obs_get_source_properties(sourceId);
    if (!properties)
        return false;
    obs_property_t* devices = obs_properties_get(properties, "device_id");
    const bool found = devices && obs_property_list_item_count(devices) > 0;
    obs_properties_destroy(properties);
    return found;
}

// The file's name without its folder and its ".json".
std::string collectionFileName(const char* path)
{
    std::string name = path;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.size() >= 5)
        name.erase(name.size() - 5);
    return name;
}

// Work that only reads files and makes libobs objects runs on a thread of
// its own while this thread goes on painting (the login window's spinner
// keeps turning through a scene of thousands of sources). Input and sockets
// wait until it is over, so nothing that clicks, signs in or quits acts on a
// half-loaded window; the widgets are made here once the work is done.
void runWhileWindowsPaint(const std::function<void()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
        // Wakes the loop below for its last look.
        QMetaObject::invokeMethod(app, [] {}, Qt::QueuedConnection);
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::ExcludeSocketNotifiers);
    worker.join();
}

struct SceneFileData {
    OBSDataAutoRelease data;
    bool damaged = false;
    bool fromBackup = false;
};

// An unreadable file is renamed, never overwritten: the next save would
// otherwise replace what the user may still want back. The backup is tried
// before the default scene, whose saves would rotate over it.
SceneFileData readSceneFile(const std::string& file, const std::string& backup)
{
    SceneFileData read;
    const StoredFile state = file.empty() ? StoredFile::Missing : checkStoredFile(file);
    read.damaged = state == StoredFile::KeptAside || state == StoredFile::Stuck;
    if (state == StoredFile::Regular) {
        read.data = readSceneCollection(file.c_str());
        if (!read.data) {
            read.damaged = true;
            keepStoredFileAside(file, "An unreadable scene file");
        }
    }
    if (!read.data && !file.empty() && checkStoredFile(backup) == StoredFile::Regular) {
        read.data = readSceneCollection(backup.c_str());
        read.fromBackup = read.data != nullptr;
        if (!read.fromBackup)
            keepStoredFileAside(backup, "An unreadable scene backup");
    }
    return read;
}

} // namespace

// ---- save requests -------------------------------------------------------------

void mainwindow::queueSceneSave()
{
    projectDirty = true;
    QMetaObject::invokeMethod(this, "SaveProjectDeferred", Qt::QueuedConnection);
}

void mainwindow::SaveProject()
{
    if (saveBlockCount == 0)
        queueSceneSave();
}

void mainwindow::SaveProjectNow()
{
    if (saveBlockCount != 0)
        return;
    projectDirty = true;
    SaveProjectDeferred();
}

void mainwindow::SaveProjectDeferred()
{
    if (saveBlockCount != 0 || !projectDirty)
        return;
    projectDirty = false;

    config_t* global = globalConfig();
    const char* collection = global ? config_get_string(global, "Basic", "SceneCollectionFile") : nullptr;
    if (!collection)
        return;
    char relativeName[512];
    const int written = std::snprintf(relativeName, sizeof(relativeName), "QuorvelCastrel/basic/scenes/%s.json",
                                      collection);
    if (written <= 0 || written >= int(sizeof(relativeName)))
        return;
    char path[512];
    if (userConfigPath(path, sizeof(path), relativeName) <= 0)
        return;
    SaveSceneCollection(path);
}

void mainwindow::SaveSceneCollection(const char* path)
{
    OBSScene scene = GetSingleScene();
    OBSSource programScene = obs_scene_get_source(scene);

    OBSDataArrayAutoRelease sceneOrder = obs_data_array_create();
    OBSDataAutoRelease defaultScene = obs_data_create();
    obs_data_set_string(defaultScene, "name", kDefaultSceneName);
    obs_data_array_push_back(sceneOrder, defaultScene);

    OBSDataAutoRelease data = buildSceneCollectionData(sceneOrder, scene, programScene);
    // The file it replaces becomes the backup only when it still holds a
    // scene: a damaged file must never push the last good one out.
    if (saveStoredJson(data, path, false, holdsScene)) {
        SaveNotices::saved(path);
        return;
    }
    blog(LOG_ERROR, "Could not save scene data to %s", path);
    // The changes are still only in memory: the next request tries again,
    // and the user hears of it once, not at every change.
    projectDirty = true;
    if (closing) {
        tellLastSaveFailed(QStringLiteral("场景保存失败，请检查磁盘空间和文件夹权限，修改尚未保存"));
        return;
    }
    if (SaveNotices::firstFailure(path))
        tellSceneFileProblem(QStringLiteral("场景保存失败，请检查磁盘空间和文件夹权限，修改尚未保存"));
}

// The box comes from the event loop: saves and loads run inside other work
// (the engine set-up, a scene change) that a modal box must not interrupt.
void mainwindow::tellSceneFileProblem(const QString& text)
{
    QTimer::singleShot(0, this, [this, text] {
        alertdialog box(this);
        box.showMessage(text, nullptr, false);
    });
}

// The last save of a closing window: nothing runs after it to show a
// deferred box, and the changes are lost once the program ends.
void mainwindow::tellLastSaveFailed(const QString& text)
{
    qDebug("The last save failed: %s", qPrintable(text));
    if (unattendedClose)
        return;
    alertdialog box(this);
    box.showMessage(text, nullptr, false);
}

// ---- load ------------------------------------------------------------------------

void mainwindow::LoadSceneCollection(const char* path)
{
    const std::string file = path ? path : "";
    const std::string backup = file + ".bak";
    SceneFileData read;
    // Nothing is saved while the file is read.
    saveBlockCount++;
    runWhileWindowsPaint([&] { read = readSceneFile(file, backup); });
    saveBlockCount--;
    OBSDataAutoRelease data = std::move(read.data);
    const bool damaged = read.damaged;
    const bool fromBackup = read.fromBackup;

    if (!data) {
        if (damaged) {
            useDefaultScene("Failed to load '%s', creating default scene", path);
            return;
        }
        blog(LOG_INFO, "No scene file found, creating default scene");
        CreateDefaultScene(true);
        if (saveBlockCount == 0)
            queueSceneSave();
        return;
    }

    saveBlockCount++;
    ClearScene();
    OBSDataArrayAutoRelease sources = obs_data_get_array(data, "sources");
    const char* sceneName = obs_data_get_string(data, "current_scene");
    obs_data_set_default_string(data, "name", globalCollectionName());
    const char* name = obs_data_get_string(data, "name");
    if (!name || !*name)
        name = globalCollectionName();
    const std::string collection = name ? name : "";

    // libobs makes every source, and hands each scene over, on the load's
    // thread; the window takes the scenes, and makes their rows, here.
    QListWidgetItem* sceneBefore = sceneItem;
    loadedScenes.clear();
    runWhileWindowsPaint([&] {
        for (const ChannelKey& channel : kChannelKeys)
            loadChannelSource(channel.key, int(channel.channel), data);
        obs_load_sources(sources, mainwindow::onSourceLoaded, this);
    });
    for (const OBSSource& scene : std::exchange(loadedScenes, {}))
        AddScene(scene);
    OBSSourceAutoRelease current = obs_get_source_by_name(sceneName);
    ShowScene(current.Get());

    if (config_t* global = globalConfig()) {
        config_set_string(global, "Basic", "SceneCollection", collection.c_str());
        config_set_string(global, "Basic", "SceneCollectionFile", collectionFileName(path).c_str());
    }
    saveBlockCount--;

    if (sceneItem == sceneBefore) {
        // A scene libobs would not make: nothing could be added to the
        // window, so it counts as unreadable too.
        keepStoredFileAside(fromBackup ? backup : file, "An unusable scene file");
        useDefaultScene("No scene in '%s', creating default scene", path);
    } else if (fromBackup) {
        // The file itself went aside (or was lost); write it again from its
        // backup, which the first save leaves in place.
        SaveProject();
        if (damaged)
            tellSceneFileProblem(QStringLiteral("场景文件已损坏，已从备份恢复，原文件已另存保留"));
        else
            blog(LOG_WARNING, "No scene file found, restored '%s' from its backup", path);
    }
}

void mainwindow::useDefaultScene(const char* logLine, const char* path)
{
    blog(LOG_ERROR, logLine, path);
    CreateDefaultScene(true);
    SaveProject();
    tellSceneFileProblem(QStringLiteral("场景文件已损坏，已改用默认场景，原文件已另存保留"));
}

void mainwindow::CreateDefaultScene(bool firstStart)
{
    saveBlockCount++;
    ClearScene();
    OBSSceneAutoRelease scene = obs_scene_create(kDefaultSceneName);
    if (firstStart)
        CreateFirstRunSources();
    obs_source_t* source = obs_scene_get_source(scene);
    AddScene(source);
    ShowScene(source);
    saveBlockCount--;
}

void mainwindow::CreateFirstRunSources()
{
    const bool desktopDevices = hasDevices(ObsManager::desktopAudioSourceId());
    const bool micDevices = hasDevices(ObsManager::micSourceId());
    if (desktopDevices)
        SetChannelAudioDevice(ObsManager::desktopAudioSourceId(), "default", "DesktopDevice1", 1);
    if (micDevices)
        SetChannelAudioDevice(ObsManager::micSourceId(), "default", "AuxDevice1", 3);
}
