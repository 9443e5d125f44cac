#include "window-capture.h"

// On X11 a game is a window like any other.
struct obs_source_info game_capture_info = [] {
    obs_source_info info = quorvel::capture::windowCaptureInfo("game_capture", "GameCapture");
    info.icon_type = OBS_ICON_TYPE_GAME_CAPTURE;
    return info;
}();
