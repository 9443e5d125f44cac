#pragma once

// Which AAC bitrates the loaded encoder modules offer, and which encoder
// offers each. The map is built once, on the first question, after libobs
// has loaded its modules; encoders loaded later are not taken in.

#include <map>

// Bitrate (kbit/s) → id of the encoder that offers it, ascending.
using AacBitrateMap = std::map<int, const char*>;

// The available bitrate nearest to `bitrate`: the bitrate itself when it is
// offered, else the smallest offered one above it, else the largest one
// below it, else 192. Bitrates of 10000 and more are never chosen.
int closestAacBitrate(int bitrate);

// The encoder id stored for exactly this bitrate, or null.
const char* aacEncoderForBitrate(int bitrate);

namespace aac_bitrates {

// The rule behind closestAacBitrate, on a given map.
int closest(const AacBitrateMap& map, int bitrate);

// Walks libobs's registered encoder types and collects what every AAC
// encoder offers. The encoders are taken in the order fallback
// ("ffmpeg_aac"), other AAC encoders, then the remaining known ids, so a
// bitrate offered by several ends with the one taken last. Logs the map.
AacBitrateMap build();

} // namespace aac_bitrates
