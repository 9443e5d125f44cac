#pragma once

// A test-only libobs source with a picture that moves (a bar sweeping
// across a coloured frame) and a steady 440 Hz tone, so encoders always
// have motion and sound to work on. Register it after every obs_startup.

namespace quorvel::test {

// Registers the type "quorvel_test_signal".
void registerTestSignalSource();

} // namespace quorvel::test
