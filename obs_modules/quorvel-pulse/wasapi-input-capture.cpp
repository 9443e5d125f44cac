#include "pulse-capture.h"
#include "pulse-devices.h"

// The microphone.
struct obs_source_info wasapi_input_capture_info =
    quorvel::pulse::pulseCaptureInfo("wasapi_input_capture", "AudioInput", quorvel::pulse::DeviceKind::Microphones);
