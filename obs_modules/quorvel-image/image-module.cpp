/*
 * Registers the image source when OBS loads the module; its description struct lives in
 * image-source.cpp.
 */
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-image", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Still pictures from image files";
}

extern struct obs_source_info image_source_info;

bool obs_module_load(void)
{
    obs_register_source(&image_source_info);
    return true;
}
