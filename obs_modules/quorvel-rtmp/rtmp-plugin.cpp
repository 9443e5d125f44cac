/*
 * Sends FFmpeg's log through our own routing, then registers the RTMP output, when libobs loads
 * the module.
 */
#include <QuorvelSettings.h>

#include "encoded-output.h"

#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("quorvel-rtmp", "en-US")

MODULE_EXPORT const char* obs_module_description(void)
{
    return "RTMP stream output";
}

// Asked again at each start of the output, not kept here between streams.
int rtmp_timeout_ms()
{
    return static_cast<int>(quorvel::settings::integer("rtmpTimeoutMs"));
}

int rtmp_drop_threshold_ms()
{
    return static_cast<int>(quorvel::settings::integer("rtmpDropThresholdMs"));
}

void register_rtmp_output();

bool obs_module_load(void)
{
    quorvel::obs::route_ffmpeg_log();
    register_rtmp_output();
    return true;
}
