#pragma once

// Castrel_Socket is built with hidden symbols; only what carries this mark
// (and the generated wire classes) is visible to the program.
#if defined(CASTREL_SOCKET_BUILDING)
#define CASTREL_SOCKET_EXPORT __attribute__((visibility("default")))
#else
#define CASTREL_SOCKET_EXPORT
#endif
