#pragma once

// What a streaming test expects ffprobe to find in a recording: the
// profile's size, frame rate, bitrates and codecs.

#include "Ffprobe.h"

struct Expected {
    int width;
    int height;
    double fps;
    double videoKbps;
    double audioKbps;
    int sampleRate = 48000;
};

// Fails the running test where the probe differs.
void expectStream(const quorvel::test::ProbeResult& probe, const Expected& expected);
