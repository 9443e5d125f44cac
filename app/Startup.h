#pragma once

// The program's normal road: application object, log handler, translation,
// icon, per-user data, the start-up login window and the event loop.
// Returns the event loop's result, or -1 when start-up failed.
int runApplication(int argc, char** argv);

// The hand-over road of a single "data=" argument: writes the payload into
// the shared-memory segment and waits until the reader took it. Returns the
// process's exit code (-1).
int handOverLoginData(const char* argument);
