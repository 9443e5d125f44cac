/*
 * Hands libobs three source descriptions when the module loads. Their initialisers run as the
 * library is opened, so the structs are already filled when obs_module_load registers them.
 */
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-capture", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Window, game and screen capture on X11";
}

extern struct obs_source_info window_capture_info;
extern struct obs_source_info game_capture_info;
extern struct obs_source_info monitor_capture_info;

bool obs_module_load(void)
{
    obs_register_source(&window_capture_info);
    obs_register_source(&game_capture_info);
    obs_register_source(&monitor_capture_info);
    return true;
}
