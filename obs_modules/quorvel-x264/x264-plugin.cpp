/*
 * Makes this library an OBS module whose load step registers the H.264 encoder.
 */
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-x264", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "H.264 encoding through libx264";
}

void register_x264_encoder();

bool obs_module_load(void)
{
    register_x264_encoder();
    return true;
}
