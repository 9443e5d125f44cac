/*
 * Registers the microphone and desktop sound sources when libobs loads the module; the sources
 * themselves are defined in the two capture files beside it.
 */
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-pulse", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Microphone and desktop sound through PulseAudio";
}

extern struct obs_source_info wasapi_input_capture_info;
extern struct obs_source_info wasapi_output_capture_info;

bool obs_module_load(void)
{
    obs_register_source(&wasapi_input_capture_info);
    obs_register_source(&wasapi_output_capture_info);
    return true;
}
