/*
 * Collects the bitrates that libobs's AAC encoders offer into one map, then answers from it which
 * bitrate suits a request and which encoder id goes with it. Each encoder passes through
 * addEncoderBitrates, which hands its bitrate property to the range or the list reader. Both
 * readers overwrite existing keys, so the order of calls in build decides which encoder keeps a
 * shared bitrate. The two global functions read the same lazily built map.
 */
#include "AacBitrateMap.h"

#include <obs.h>
#include <util/dstr.hpp>

#include <cstring>
#include <mutex>

namespace {

constexpr const char* knownAacEncoders[] = {"ffmpeg_aac", "mf_aac", "libfdk_aac", "CoreAudio_AAC"};
constexpr const char* fallbackAacEncoder = knownAacEncoders[0];
// Exclusive upper bound; closest also uses it as the mark for "nothing offered above the request".
constexpr int bitrateLimit = 10000;
constexpr int defaultBitrate = 192;

// Returns an empty string instead of null because the result goes straight into %s log formats.
const char* displayName(const char* id)
{
    const char* name = obs_encoder_get_display_name(id);
    return name ? name : "";
}

bool isKnownEncoder(const char* id)
{
    for (const char* known : knownAacEncoders) {
        if (std::strcmp(id, known) == 0)
            return true;
    }
    return false;
}

bool isAacEncoder(const char* id)
{
    const char* codec = obs_get_encoder_codec(id);
    return codec && std::strcmp(codec, "AAC") == 0;
}

// A bitrate list that depends on the sample rate is only filled once the
// property's modified callback has seen settings, so feed it the defaults.
void applyEncoderDefaults(obs_property_t* property, const char* id)
{
    obs_data_t* defaults = obs_encoder_defaults(id);
    if (!defaults) {
        blog(LOG_ERROR, "Failed to get defaults for encoder '%s' (%s) while populating bitrate map",
             displayName(id), id);
        return;
    }
    obs_property_modified(property, defaults);
    obs_data_release(defaults);
}

void addRangeBitrates(AacBitrateMap& map, obs_property_t* property, const char* id)
{
    const int min = obs_property_int_min(property);
    const int max = obs_property_int_max(property);
    const int step = obs_property_int_step(property);
    // A step that doesn't advance would never end the walk; such a property
    // offers its minimum only.
    if (step <= 0) {
        map[min] = id;
        return;
    }
    // The counter is wider than int because the last addition may step past max, which would
    // overflow when max is near the int limit. For example, 64 to 320 in steps of 32 stores 64, 96
    // and so on up to 320.
    for (long long value = min; value <= max; value += step)
        map[static_cast<int>(value)] = id;
}

void addListBitrates(AacBitrateMap& map, obs_property_t* property, const char* id)
{
    const obs_combo_format format = obs_property_list_format(property);
    if (format != OBS_COMBO_FORMAT_INT) {
        blog(LOG_ERROR, "Encoder '%s' (%s) returned bitrate OBS_PROPERTY_LIST property of unhandled format %d",
             displayName(id), id, static_cast<int>(format));
        return;
    }
    const size_t count = obs_property_list_item_count(property);
    for (size_t i = 0; i < count; ++i) {
        if (obs_property_list_item_disabled(property, i))
            continue;
        map[static_cast<int>(obs_property_list_item_int(property, i))] = id;
    }
}

void addEncoderBitrates(AacBitrateMap& map, const char* id)
{
    obs_properties_t* properties = obs_get_encoder_properties(id);
    if (!properties) {
        blog(LOG_ERROR, "Failed to get properties for encoder '%s' (%s)", displayName(id), id);
        return;
    }

    // Must run before the bitrate property is read, since the callback may refill its list.
    if (obs_property_t* sampleRate = obs_properties_get(properties, "samplerate"))
        applyEncoderDefaults(sampleRate, id);

    obs_property_t* bitrate = obs_properties_get(properties, "bitrate");
    // A missing property becomes the invalid type and so ends in the error branch below.
    const obs_property_type type = bitrate ? obs_property_get_type(bitrate) : OBS_PROPERTY_INVALID;
    if (type == OBS_PROPERTY_INT)
        addRangeBitrates(map, bitrate, id);
    else if (type == OBS_PROPERTY_LIST)
        addListBitrates(map, bitrate, id);
    else
        blog(LOG_ERROR, "Encoder '%s' (%s) returned bitrate property of unhandled type %d", displayName(id),
             id, static_cast<int>(type));

    // The property pointers belong to this object, so it is destroyed only after the readers are
    // done.
    obs_properties_destroy(properties);
}

void logMap(const AacBitrateMap& map)
{
    if (map.empty()) {
        blog(LOG_ERROR, "Could not enumerate any AAC encoder bitrates");
        return;
    }
    DStr text;
    for (const auto& [bitrate, id] : map)
        dstr_catf(text, "\n\t%3d kbit/s: '%s' (%s)", bitrate, displayName(id), id);
    blog(LOG_INFO, "AAC encoder bitrate mapping:%s", text->array);
}

const AacBitrateMap& aacBitrateMap()
{
    // Concurrent first callers wait until the map is complete; afterwards it is only read, so the
    // returned reference needs no lock.
    static std::once_flag built;
    static AacBitrateMap map;
    std::call_once(built, [] { map = aac_bitrates::build(); });
    return map;
}

} // namespace

namespace aac_bitrates {

AacBitrateMap build()
{
    AacBitrateMap map;
    addEncoderBitrates(map, fallbackAacEncoder);

    const char* id = nullptr;
    for (size_t i = 0; obs_enum_encoder_types(i, &id); ++i) {
        // Known ids are skipped here so that the last loop can let them override these entries.
        if (!isKnownEncoder(id) && isAacEncoder(id))
            addEncoderBitrates(map, id);
    }

    for (const char* known : knownAacEncoders) {
        // Comparing pointers is enough, as the fallback is itself an element of this array.
        if (known != fallbackAacEncoder && isAacEncoder(known))
            addEncoderBitrates(map, known);
    }

    logMap(map);
    return map;
}

// Relies on the map's ascending order. With 96, 128 and 320 offered, a request for 100 sets prev
// to 96 and next to 128, stops at 320 and returns 128, although 96 is nearer. A request for 400
// leaves next at the limit and returns prev, 320.
int closest(const AacBitrateMap& map, int bitrate)
{
    if (map.empty())
        return defaultBitrate;

    int next = bitrateLimit;
    int prev = 0;
    for (const auto& entry : map) {
        const int offered = entry.first;
        if (offered >= next)
            break;
        if (offered == bitrate)
            return bitrate;
        if (bitrate < offered)
            next = offered;
        else if (prev < offered)
            prev = offered;
    }

    if (next != bitrateLimit)
        return next;
    if (prev != 0)
        return prev;
    return defaultBitrate;
}

} // namespace aac_bitrates

int closestAacBitrate(int bitrate)
{
    return aac_bitrates::closest(aacBitrateMap(), bitrate);
}

// Does no rounding, so pass it a result of closestAacBitrate. Even then it can return null: an
// empty map yields the default 192, which has no entry.
const char* aacEncoderForBitrate(int bitrate)
{
    const AacBitrateMap& map = aacBitrateMap();
    const auto found = map.find(bitrate);
    return found == map.end() ? nullptr : found->second;
}
