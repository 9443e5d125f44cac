/*
 * Turns the [Video] section of a profile into the obs_video_info that libobs is set up with.
 * storedProfileVideoInfo runs the whole path: profilePath finds the file, setProfileVideoDefaults
 * supplies what it leaves unset, and profileVideoInfo reads rate, sizes and formats. The defaults
 * must go in before the reading, or a missing size takes a fixed fallback in place of the
 * screen's. videoRunsAs compares such a result with the running video.
 */
#include "ProfileVideo.h"

#include "Platform.h"

#include <util/dstr.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

struct CommonRate {
    const char* text;
    uint32_t numerator;
    uint32_t denominator;
};

// The NTSC rates are kept as exact fractions: 30000/1001 is about 29.97003, which no whole number
// expresses. 30 has no row because commonFrameRate starts from it.
constexpr CommonRate kCommonRates[] = {
    {"10", 10, 1},   {"20", 20, 1},       {"25", 25, 1},   {"29.97", 30000, 1001},
    {"48", 48, 1},   {"59.94", 60000, 1001}, {"60", 60, 1},
};

// An unset or unknown name ends as RGBA. A profile without the key still gives NV12 once the
// defaults are in, while a misspelt "NV21" gives RGBA.
video_format colorFormat(const char* name)
{
    if (textIs(name, "I420"))
        return VIDEO_FORMAT_I420;
    if (textIs(name, "NV12"))
        return VIDEO_FORMAT_NV12;
    if (textIs(name, "I444"))
        return VIDEO_FORMAT_I444;
    return VIDEO_FORMAT_RGBA;
}

obs_scale_type scaleType(const char* name)
{
    if (textIs(name, "bilinear"))
        return OBS_SCALE_BILINEAR;
    if (textIs(name, "lanczos"))
        return OBS_SCALE_LANCZOS;
    return OBS_SCALE_BICUBIC;
}

// Both sizes of a pair fall back together when either is unset.
void sizeOrFallback(config_t* profile, const char* keyCX, const char* keyCY, uint32_t fallbackCX, uint32_t fallbackCY,
                    uint32_t& cx, uint32_t& cy)
{
    // A key with neither value nor default reads as 0. With a fallback of 1920x1080, a width of
    // 1280 without a height becomes 1920x1080, not 1280x1080, and both numbers go back into the
    // config.
    cx = uint32_t(config_get_uint(profile, "Video", keyCX));
    cy = uint32_t(config_get_uint(profile, "Video", keyCY));
    if (cx != 0 && cy != 0)
        return;
    cx = fallbackCX;
    cy = fallbackCY;
    config_set_uint(profile, "Video", keyCX, cx);
    config_set_uint(profile, "Video", keyCY, cy);
}

void commonFrameRate(config_t* profile, uint32_t& numerator, uint32_t& denominator)
{
    const char* text = config_get_string(profile, "Video", "FPSCommon");
    numerator = 30;
    denominator = 1;
    if (!text)
        return;
    for (const CommonRate& rate : kCommonRates) {
        if (std::strcmp(text, rate.text) == 0) {
            numerator = rate.numerator;
            denominator = rate.denominator;
            return;
        }
    }
}

} // namespace

bool textIs(const char* text, const char* expected)
{
    return text && astrcmpi(text, expected) == 0;
}

int profilePath(config_t* global, char* buffer, int size, const char* file)
{
    const char* profile = global ? config_get_string(global, "Basic", "ProfileDir") : nullptr;
    if (!profile || !buffer)
        return -1;
    char profilesPath[512];
    const int result = userConfigPath(profilesPath, sizeof(profilesPath), "QuorvelCastrel/basic/profiles");
    if (result <= 0)
        return result;
    // snprintf returns the length it wanted, without the terminator: in a buffer of 512, 511
    // characters fit and 512 count as cut. The buffer may then hold a partial path, so callers
    // must go by the result.
    int written;
    if (file && *file)
        written = std::snprintf(buffer, size_t(size), "%s/%s/%s", profilesPath, profile, file);
    else
        written = std::snprintf(buffer, size_t(size), "%s/%s", profilesPath, profile);
    // A path cut short by the buffer is no path.
    return written >= size ? -1 : written;
}

bool setProfileVideoDefaults(config_t* profile)
{
    std::vector<MonitorRect> monitors;
    EnumMonitorRects(monitors);
    if (monitors.empty())
        return false;
    const QRect primary = primaryScreenGeometry();
    // The canvas follows the first monitor listed and the output the primary screen, so the two
    // can differ. A default answers only where the profile has no value of its own.
    config_set_default_uint(profile, "Video", "BaseCX", uint64_t(monitors.front().cx));
    config_set_default_uint(profile, "Video", "BaseCY", uint64_t(monitors.front().cy));
    config_set_default_uint(profile, "Video", "OutputCX", uint64_t(primary.width()));
    config_set_default_uint(profile, "Video", "OutputCY", uint64_t(primary.height()));
    config_set_default_uint(profile, "Video", "OutputCType", 0);
    // Type 2 makes FPSNum over FPSDen count, here 30/1; FPSCommon and FPSInt matter once a profile
    // picks another type.
    config_set_default_uint(profile, "Video", "FPSType", 2);
    config_set_default_string(profile, "Video", "FPSCommon", "30");
    config_set_default_uint(profile, "Video", "FPSInt", 30);
    config_set_default_uint(profile, "Video", "FPSNum", 30);
    config_set_default_uint(profile, "Video", "FPSDen", 1);
    config_set_default_string(profile, "Video", "ScaleType", "bicubic");
    config_set_default_string(profile, "Video", "ColorFormat", "NV12");
    config_set_default_string(profile, "Video", "ColorSpace", "601");
    config_set_default_string(profile, "Video", "ColorRange", "Partial");
    return true;
}

void readProfileFrameRate(config_t* profile, uint32_t& numerator, uint32_t& denominator)
{
    // Type 1 with FPSInt 25 gives 25/1, and type 2 passes the stored fraction on unreduced. Other
    // numbers, 0 included, mean the text in FPSCommon.
    switch (config_get_uint(profile, "Video", "FPSType")) {
    case 1:
        numerator = uint32_t(config_get_uint(profile, "Video", "FPSInt"));
        denominator = 1;
        break;
    case 2:
        numerator = uint32_t(config_get_uint(profile, "Video", "FPSNum"));
        denominator = uint32_t(config_get_uint(profile, "Video", "FPSDen"));
        break;
    default:
        commonFrameRate(profile, numerator, denominator);
        break;
    }
}

obs_video_info profileVideoInfo(config_t* profile, const char* graphicsModule)
{
    obs_video_info video = {};
    readProfileFrameRate(profile, video.fps_num, video.fps_den);
    // Only the pointer is kept, so the caller's string must outlive the use of the returned
    // struct.
    video.graphics_module = graphicsModule;
    sizeOrFallback(profile, "BaseCX", "BaseCY", 1920, 1080, video.base_width, video.base_height);
    // Comes after the base size, which is its fallback: without an output size the canvas goes out
    // unscaled.
    sizeOrFallback(profile, "OutputCX", "OutputCY", video.base_width, video.base_height, video.output_width,
                   video.output_height);
    video.output_format = colorFormat(config_get_string(profile, "Video", "ColorFormat"));
    video.adapter = 0;
    // Without it libobs's output frames come out green.
    video.gpu_conversion = true;
    video.colorspace = textIs(config_get_string(profile, "Video", "ColorSpace"), "601") ? VIDEO_CS_601 : VIDEO_CS_709;
    video.range =
        textIs(config_get_string(profile, "Video", "ColorRange"), "Full") ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL;
    video.scale_type = scaleType(config_get_string(profile, "Video", "ScaleType"));
    return video;
}

bool videoRunsAs(const obs_video_info& wanted)
{
    obs_video_info current = {};
    if (!obs_get_video_info(&current))
        return false;
    const bool sameModule = current.graphics_module && wanted.graphics_module
                            && std::strcmp(current.graphics_module, wanted.graphics_module) == 0;
    // Rates are compared as number pairs, so 60/2 does not match 30/1 though both mean 30 frames a
    // second.
    return sameModule && current.fps_num == wanted.fps_num && current.fps_den == wanted.fps_den
           && current.base_width == wanted.base_width && current.base_height == wanted.base_height
           && current.output_width == wanted.output_width && current.output_height == wanted.output_height
           && current.output_format == wanted.output_format && current.adapter == wanted.adapter
           && current.gpu_conversion == wanted.gpu_conversion && current.colorspace == wanted.colorspace
           && current.range == wanted.range && current.scale_type == wanted.scale_type;
}

bool storedProfileVideoInfo(config_t* global, const char* graphicsModule, obs_video_info& video)
{
    char path[512];
    std::error_code error;
    if (profilePath(global, path, sizeof(path), "basic.ini") <= 0 || !std::filesystem::is_regular_file(path, error))
        return false;
    config_t* profile = nullptr;
    const bool opened = config_open(&profile, path, CONFIG_OPEN_EXISTING) == CONFIG_SUCCESS;
    const bool read = opened && setProfileVideoDefaults(profile);
    if (read)
        video = profileVideoInfo(profile, graphicsModule);
    // Nothing in video points into the profile, so it stays valid after the close. Closing without
    // a save also drops any size profileVideoInfo wrote back.
    config_close(profile);
    return read;
}
