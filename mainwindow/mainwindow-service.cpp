// The one stream service: where libobs's stream output pushes. It lives in
// the profile's service.json, which holds the last push address and with it
// the stream key, so the file is the user's alone.

#include "mainwindow.h"

#include "Platform.h"
#include "SaveNotices.h"
#include "StoredFiles.h"

#include <QByteArray>
#include <QFile>

#include <obs.h>

#include <unistd.h>

#include <string>

namespace {

constexpr const char* kServiceFile = "service.json";

} // namespace

obs_service_t* mainwindow::GetStreamService() const
{
    if (!streamService) {
        OBSServiceAutoRelease created = obs_service_create("rtmp_common", nullptr, nullptr, nullptr);
        streamService = created.Get();
    }
    return streamService;
}

bool mainwindow::SetUpStreamService()
{
    if (LoadStreamService())
        return true;
    OBSServiceAutoRelease created = obs_service_create("rtmp_common", "default_service", nullptr, nullptr);
    streamService = created.Get();
    return streamService != nullptr;
}

bool mainwindow::LoadStreamService()
{
    char path[512];
    if (BuildProfilePath(path, sizeof(path), kServiceFile) <= 0)
        return false;

    // libobs reads the backup when the file fails: both must be files.
    const std::string file = path;
    storedFileReadable(file);
    storedFileReadable(file + ".bak");
    OBSDataAutoRelease data = obs_data_create_from_json_file_safe(path, "bak");
    // A missing or unreadable file (and backup) is an empty one.
    if (!data)
        data = obs_data_create();
    obs_data_set_default_string(data, "type", "rtmp_common");
    const char* type = obs_data_get_string(data, "type");
    OBSDataAutoRelease settings = obs_data_get_obj(data, "settings");
    OBSDataAutoRelease hotkeys = obs_data_get_obj(data, "hotkeys");

    OBSServiceAutoRelease created = obs_service_create(type, "default_service", settings, hotkeys);
    streamService = created.Get();
    return streamService != nullptr;
}

void mainwindow::SaveStreamService()
{
    char path[512];
    if (!streamService || BuildProfilePath(path, sizeof(path), kServiceFile) <= 0)
        return;

    OBSDataAutoRelease data = obs_data_create();
    OBSDataAutoRelease settings = obs_service_get_settings(streamService);
    obs_data_set_string(data, "type", obs_service_get_type(streamService));
    obs_data_set_obj(data, "settings", settings);
    // Readable by the user only: it holds the stream key.
    if (saveStoredJson(data, path, true)) {
        SaveNotices::saved(path);
        return;
    }
    blog(LOG_WARNING, "Failed to save service");
    if (SaveNotices::firstFailure(path))
        tellSceneFileProblem(QStringLiteral("推流设置保存失败，请检查磁盘空间和文件夹权限，修改尚未保存"));
}

void mainwindow::UsePushUrl(const std::string& url)
{
    if (url.empty())
        return;

    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "server", fromLocalStdString(url).toUtf8().constData());
    OBSServiceAutoRelease created = obs_service_create("rtmp_custom", "default_service", settings, nullptr);
    if (!created)
        return;
    streamService = created.Get();
    SaveStreamService();
}
