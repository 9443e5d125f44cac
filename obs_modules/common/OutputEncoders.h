#pragma once

#include <obs.h>

#include <chrono>
#include <thread>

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

// Whether any encoder the output is given passes test.
template <class Test>
bool anyOutputEncoder(obs_output_t* output, Test test)
{
    bool found = false;
    forEachOutputEncoder(output, [&](obs_encoder_t* encoder) { found = found || test(encoder); });
    return found;
}

// libobs signals neither an encoder's end nor the end of a last session's
// wind-down: this polls the condition every 10 ms until it holds (true) or
// the limit passes (false).
template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
