#pragma once

// castrel-sim's control endpoint (127.0.0.1 only), for tests and the demo:
//   GET  /status                          chat sessions, rooms, heartbeats (JSON)
//   POST /chat        room nick text      a chat line
//   POST /gift/free   room nick gift count
//   POST /gift/paid   room nick gift count flag
//   POST /broadcast   room kind [payload] one item of any kind (payload in hex)
//   POST /flood       room count rate     count chat lines "0", "1", ... at rate per second
//   POST /drop                            closes every chat connection
//   POST /heartbeats  answer=0|1          stop or resume answering heartbeats
//   POST /garbage     kind count [sticky=1]  broken frames (see ChatServer)
//   POST /variant     call name           a reply variant of the scenario ("default": none)
//   POST /variant     (JSON body)         any reply variant, as the scenario writes one
// The room of the gift payload may be set apart from the delivery room with
// payloadRoom.

#include "ChatServer.h"
#include "SimState.h"

#include <httplib.h>

namespace castrel_sim {

void addControlRoutes(httplib::Server& server, SimState& state, ChatServer& chat);

} // namespace castrel_sim
