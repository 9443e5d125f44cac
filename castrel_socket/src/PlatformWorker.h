#pragma once

#include <functional>

namespace castrel::detail {

// The library's platform thread: runs the calls that answer later (go-live,
// phone code, banned rooms) one after another, in the order they were made.
void runOnPlatformThread(std::function<void()> task);

} // namespace castrel::detail
