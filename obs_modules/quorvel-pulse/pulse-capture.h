#pragma once

// Records one PulseAudio source into a libobs audio source. Microphone and
// desktop sound are the same source type here; they differ in id, name and
// in which devices they offer ("default" is the default microphone, or the
// default sink's monitor for desktop sound).

#include <obs-module.h>

namespace quorvel::pulse {

enum class DeviceKind;

obs_source_info pulseCaptureInfo(const char* id, const char* nameKey, DeviceKind kind);

} // namespace quorvel::pulse
