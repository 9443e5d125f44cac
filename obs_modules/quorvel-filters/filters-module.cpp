/*
 * Registers the chroma key filter when OBS loads the module; the filter's description struct lives
 * in chroma-key-filter.cpp.
 */
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-filters", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "Video filters: chroma key with opacity";
}

extern struct obs_source_info chroma_key_filter_info;

bool obs_module_load(void)
{
    obs_register_source(&chroma_key_filter_info);
    return true;
}
