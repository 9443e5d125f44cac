#include "pulse-capture.h"
#include "pulse-devices.h"

// Desktop sound: what the default sink plays, through its monitor.
struct obs_source_info wasapi_output_capture_info = quorvel::pulse::pulseCaptureInfo(
    "wasapi_output_capture", "AudioOutput", quorvel::pulse::DeviceKind::DesktopSounds);
