#pragma once

// Listens to what a source sends to the mixer while it sits on an output
// channel: how many frames arrived, the loudest sample, and when the last
// audible block came.

#include <obs.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace quorvel::test {

class AudioListener {
public:
    AudioListener(obs_source_t* source, uint32_t channel)
        : source_(source)
        , channel_(channel)
    {
        obs_source_add_audio_capture_callback(source_, &AudioListener::callback, this);
        obs_set_output_source(channel_, source_);
    }
    ~AudioListener()
    {
        obs_set_output_source(channel_, nullptr);
        obs_source_remove_audio_capture_callback(source_, &AudioListener::callback, this);
    }
    AudioListener(const AudioListener&) = delete;
    AudioListener& operator=(const AudioListener&) = delete;

    std::atomic<uint64_t> frames{0};
    std::atomic<float> peak{0.0f};
    std::atomic<uint64_t> lastHeardNs{0}; // os_gettime_ns of the last block above 0.05

private:
    static void callback(void* param, obs_source_t*, const audio_data* audio, bool muted)
    {
        auto* self = static_cast<AudioListener*>(param);
        self->frames += audio->frames;
        if (muted || !audio->data[0])
            return;
        const auto* samples = reinterpret_cast<const float*>(audio->data[0]);
        float loudest = 0.0f;
        for (uint32_t i = 0; i < audio->frames; ++i)
            loudest = std::max(loudest, std::fabs(samples[i]));
        if (loudest > 0.05f)
            self->lastHeardNs = os_gettime_ns();
        if (loudest > self->peak)
            self->peak = loudest;
    }

    obs_source_t* source_;
    uint32_t channel_;
};

} // namespace quorvel::test
