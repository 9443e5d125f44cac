#pragma once

// One X window through XComposite. Window capture and game capture are the
// same source on X11 (a game is a window); they differ in id and name only.

#include <obs-module.h>

namespace quorvel::capture {

// nameKey: the locale key of the type's display name.
obs_source_info windowCaptureInfo(const char* id, const char* nameKey);

} // namespace quorvel::capture
