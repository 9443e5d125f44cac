/*
 * Connects a libobs media source to a MediaPlayer, which decodes on a thread of its own. libobs
 * calls the functions listed in ffmpeg_source_info and passes back the context that create
 * returned. Settings flow through update into the player, while activate and the media controls
 * act on the player with the file it already has. The player must exist before the first update,
 * and destroying the context ends its thread.
 */
#include "FilePaths.h"
#include "Guard.h"
#include "media-player.h"

#include <obs-module.h>

#include <atomic>
#include <memory>
#include <string>

using quorvel::media::MediaPlayer;
using quorvel::obs::guarded;

namespace {

constexpr const char* kLocalFile = "local_file";
constexpr const char* kLooping = "looping";
constexpr const char* kRestartOnActivate = "restart_on_activate";

// Callbacks come from the video thread (update, activate) and the GUI thread
// (media controls, properties); the player serialises its own start and stop.
struct ffmpeg_source {
    obs_source_t* source = nullptr;
    std::unique_ptr<MediaPlayer> player;
    std::string path;
    bool looping = true;
    std::atomic<bool> restartOnActivate{true}; // read by activate, which may come on another thread
};

const char* ffmpeg_source_get_name(void*)
{
    return obs_module_text("MediaSource");
}

// Each call starts the file over, even when no value has changed, because play stops the running
// worker and opens the file again. An empty path ends playback and clears the picture.
void ffmpeg_source_update(void* data, obs_data_t* settings)
{
    guarded("ffmpeg_source update", [&] {
        auto* context = static_cast<ffmpeg_source*>(data);
        context->path = obs_data_get_string(settings, kLocalFile);
        context->looping = obs_data_get_bool(settings, kLooping);
        context->restartOnActivate = obs_data_get_bool(settings, kRestartOnActivate);
        context->player->play(context->path, context->looping);
    });
}

void* ffmpeg_source_create(obs_data_t* settings, obs_source_t* source)
{
    return guarded("ffmpeg_source create", [&]() -> void* {
        auto context = std::make_unique<ffmpeg_source>();
        context->source = source;
        context->player = std::make_unique<MediaPlayer>(source);
        // Comes after the player is made because update uses it without a null check. Until
        // release, the unique_ptr owns the context, so an exception that unwinds this lambda frees
        // it.
        ffmpeg_source_update(context.get(), settings);
        return context.release();
    });
}

void ffmpeg_source_destroy(void* data)
{
    // Runs the player's destructor, which waits for the worker thread, so the worker sends nothing
    // to the source after this returns.
    delete static_cast<ffmpeg_source*>(data);
}

void ffmpeg_source_activate(void* data)
{
    guarded("ffmpeg_source activate", [&] {
        auto* context = static_cast<ffmpeg_source*>(data);
        if (context->restartOnActivate)
            context->player->restart();
    });
}

void ffmpeg_source_restart(void* data)
{
    guarded("ffmpeg_source restart", [&] { static_cast<ffmpeg_source*>(data)->player->restart(); });
}

void ffmpeg_source_stop(void* data)
{
    guarded("ffmpeg_source stop", [&] { static_cast<ffmpeg_source*>(data)->player->stop(); });
}

obs_media_state ffmpeg_source_state(void* data)
{
    // Reads an atomic without the player's control lock, so polling does not wait while a restart
    // joins the old worker.
    return static_cast<ffmpeg_source*>(data)->player->state();
}

int64_t ffmpeg_source_duration(void* data)
{
    return static_cast<ffmpeg_source*>(data)->player->durationMs();
}

obs_properties_t* ffmpeg_source_properties(void* data)
{
    return guarded("ffmpeg_source properties", [&]() -> obs_properties_t* {
        obs_properties_t* props = obs_properties_create();
        // From the settings, not from the source's own copy: the video
        // thread may be updating that while a dialog asks for properties.
        std::string folder;
        // data is null when libobs asks for the properties of the type rather than of an existing
        // source; the folder then stays empty.
        if (auto* context = static_cast<ffmpeg_source*>(data)) {
            obs_data_t* settings = obs_source_get_settings(context->source);
            folder = quorvel::obs::folderOf(obs_data_get_string(settings, kLocalFile));
            // obs_source_get_settings took a reference that must be given back. The path text
            // belongs to these settings, so the folder is worked out before the release.
            obs_data_release(settings);
        }
        obs_properties_add_path(props, kLocalFile, obs_module_text("LocalFile"), OBS_PATH_FILE,
                                obs_module_text("MediaFilter"), folder.c_str());
        obs_properties_add_bool(props, kLooping, obs_module_text("Looping"));
        obs_properties_add_bool(props, kRestartOnActivate, obs_module_text("RestartOnActivate"));
        return props;
    });
}

// Media added through the media dialog loops, as the dialog promises.
void ffmpeg_source_defaults(obs_data_t* settings)
{
    obs_data_set_default_bool(settings, kLooping, true);
    obs_data_set_default_bool(settings, kRestartOnActivate, true);
}

} // namespace

// Has external linkage, outside the unnamed namespace, because media-module.cpp registers it by
// name.
struct obs_source_info ffmpeg_source_info = [] {
    obs_source_info info = {};
    info.id = "ffmpeg_source";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_ASYNC_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_DO_NOT_DUPLICATE |
                        OBS_SOURCE_CONTROLLABLE_MEDIA;
    info.get_name = ffmpeg_source_get_name;
    info.create = ffmpeg_source_create;
    info.destroy = ffmpeg_source_destroy;
    info.update = ffmpeg_source_update;
    info.activate = ffmpeg_source_activate;
    info.get_properties = ffmpeg_source_properties;
    info.get_defaults = ffmpeg_source_defaults;
    info.media_restart = ffmpeg_source_restart;
    info.media_stop = ffmpeg_source_stop;
    info.media_get_state = ffmpeg_source_state;
    info.media_get_duration = ffmpeg_source_duration;
    info.icon_type = OBS_ICON_TYPE_MEDIA;
    return info;
}();
