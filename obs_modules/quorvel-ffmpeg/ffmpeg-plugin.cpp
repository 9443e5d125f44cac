/*
 * Routes FFmpeg's log first, then registers an AAC encoder, a muxer and an output when OBS loads
 * the module, and reports success unconditionally.
 */
#include "encoded-output.h"

#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-ffmpeg", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "AAC encoding and recording through FFmpeg";
}

void register_aac_encoder();
void register_ffmpeg_muxer();
void register_ffmpeg_output();

bool obs_module_load(void)
{
    quorvel::obs::route_ffmpeg_log();
    register_aac_encoder();
    register_ffmpeg_muxer();
    register_ffmpeg_output();
    return true;
}
