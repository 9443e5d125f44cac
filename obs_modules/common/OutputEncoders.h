#pragma once

#include <obs.h>

// Calls visit with each encoder an output is given: its video encoder and
// the audio encoder of each track it carries.
template <class Visit>
void forEachOutputEncoder(obs_output_t* output, Visit visit)
{
    if (obs_encoder_t* video = obs_output_get_video_encoder(output))
        visit(video);
    for (size_t track = 0; track < MAX_AUDIO_MIXES; ++track) {
        if (obs_encoder_t* audio = obs_output_get_audio_encoder(output, track))
            visit(audio);
    }
}
