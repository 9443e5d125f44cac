/*
 * Registers both RTMP services, the built-in list and the custom server, when libobs loads the
 * module.
 */
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-services", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "RTMP stream services";
}

void register_rtmp_common();
void register_rtmp_custom();

bool obs_module_load(void)
{
    register_rtmp_common();
    register_rtmp_custom();
    return true;
}
