#pragma once

#include <string>

// The host hears once of each stored file that can't be saved: the first
// failed save of a file since the start, or since its last save that went
// through, is told; later ones are only logged. Each file counts on its
// own, so the notice of one never silences another's. GUI thread only.
namespace SaveNotices {

// True when this failure is the one to tell.
bool firstFailure(const std::string& path);
void saved(const std::string& path);

} // namespace SaveNotices
