/*
 * Declares the libobs module with its locale and description, and registers the media source type
 * on load.
 */
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-media", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Local media files decoded with FFmpeg";
}

extern struct obs_source_info ffmpeg_source_info;

bool obs_module_load(void)
{
    obs_register_source(&ffmpeg_source_info);
    return true;
}
