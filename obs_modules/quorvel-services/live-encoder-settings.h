#pragma once

#include <obs-module.h>

// What every RTMP service of ours asks of the stream's encoders: a viewer
// joins at a key frame, and platforms expect one every two seconds. An
// interval the encoder settings name themselves is kept; 0 ("auto") would
// leave it to the encoder, whose own default is far longer.
void apply_live_encoder_settings(void* service, obs_data_t* video, obs_data_t* audio);
