/*
 * Sets a two-second key frame interval when the video settings' own is missing or 0.
 */
#include "live-encoder-settings.h"

namespace {

const int kRecommendedKeyintSec = 2;

} // namespace

void apply_live_encoder_settings(void*, obs_data_t* video, obs_data_t*)
{
    if (video && obs_data_get_int(video, "keyint_sec") == 0)
        obs_data_set_int(video, "keyint_sec", kRecommendedKeyintSec);
}
