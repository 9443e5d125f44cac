#pragma once

// castrel-sim's HTTP side: the platform calls below /platform, avatar
// pictures below /avatar, the OAuth pages below /oauth and plain pages for
// the web site and the account systems.

#include "SimState.h"

#include <httplib.h>

namespace castrel_sim {

void addPlatformRoutes(httplib::Server& server, SimState& state);

} // namespace castrel_sim
