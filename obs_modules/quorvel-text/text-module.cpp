/*
 * Starts fontconfig, which the rasterizer needs to find fonts, and registers the text source;
 * without fontconfig the load fails and no source is registered.
 */
#include <obs-module.h>

#include <fontconfig/fontconfig.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-text", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Text drawn with FreeType 2";
}

extern struct obs_source_info text_ft2_source_info;

bool obs_module_load(void)
{
    if (!FcInit()) {
        blog(LOG_ERROR, "[text_ft2_source] fontconfig did not start; text sources are unavailable");
        return false;
    }
    obs_register_source(&text_ft2_source_info);
    return true;
}
