/*
 * Checks a probe in two stages: missing results or streams end the function at once, then each
 * differing value is reported on its own. An early end leaves only this function, not the calling
 * test.
 */
#include "ExpectedStream.h"

#include <gtest/gtest.h>

using namespace quorvel::test;

void expectStream(const ProbeResult& probe, const Expected& expected)
{
    ASSERT_TRUE(probe.ok) << probe.error;
    const ProbedStream* video = probe.stream("video");
    const ProbedStream* audio = probe.stream("audio");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);

    EXPECT_EQ(video->codecName, "h264");
    EXPECT_EQ(video->width, expected.width);
    EXPECT_EQ(video->height, expected.height);
    EXPECT_NEAR(video->frameRate, expected.fps, expected.fps * 0.1);
    // x264 pads a constant rate with filler, so what arrives is the profile's rate.
    EXPECT_NEAR(video->bitrateKbps, expected.videoKbps, expected.videoKbps * 0.25);

    EXPECT_EQ(audio->codecName, "aac");
    EXPECT_EQ(audio->sampleRate, expected.sampleRate);
    // An expected 160 accepts 120 to 200 kbit/s.
    EXPECT_NEAR(audio->bitrateKbps, expected.audioKbps, expected.audioKbps * 0.25);
}
