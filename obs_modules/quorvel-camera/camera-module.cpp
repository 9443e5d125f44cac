/*
 * Registers the camera source with libobs on module load; the source's callbacks are defined in
 * another translation unit.
 */
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-camera", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Cameras through Video4Linux2";
}

extern struct obs_source_info dshow_input_info;

bool obs_module_load(void)
{
    obs_register_source(&dshow_input_info);
    return true;
}
