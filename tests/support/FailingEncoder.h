#pragma once

// A test-only H.264 video encoder that fails on the first picture it is
// given, leaving its error as our own encoders do: the road a stream takes
// when its encoder gives out mid-broadcast. Register it after obs_startup.

namespace quorvel::test {

constexpr const char* kFailingEncoderId = "quorvel_test_failing_h264";
constexpr const char* kFailingEncoderError = "the test encoder fails on every picture";

void registerFailingEncoder();

} // namespace quorvel::test
