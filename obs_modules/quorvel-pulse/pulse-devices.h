#pragma once

// The sound server's devices, asked for with a time limit so that a server
// that does not answer never blocks the caller (the GUI thread).

#include <string>
#include <vector>

namespace quorvel::pulse {

struct Device {
    std::string id;   // the PulseAudio source to record from
    std::string name; // what the user reads
};

enum class DeviceKind {
    Microphones,   // sources that are not monitors
    DesktopSounds, // the monitors of the sinks
};

// Empty when the server cannot be reached or has no such device.
std::vector<Device> listDevices(DeviceKind kind);

} // namespace quorvel::pulse
