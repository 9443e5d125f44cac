#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace castrel::webbrowser {

// Waits for one outside-account login result in the shared-memory segment
// "castrelthirdlogin". The segment holds the payload from byte 0, zero
// terminated; its last byte is the writer's signal: '0' means taken.
//
// One watcher per process. It runs on a thread of its own, looks into the
// segment whenever a writer has made one, and stops after it has delivered a
// result, or when stopped.
class ThirdLoginWatcher {
public:
    using Callback = std::function<void(const std::string& payload)>;

    static ThirdLoginWatcher& instance();

    // Stops any earlier wait, then waits for a result for callback. Returns
    // the wait's generation, which stop() accepts.
    std::uint64_t start(Callback callback);

    // Ends the wait of that generation (0: whatever wait runs). Safe on any
    // thread, the watcher's own included. True when that wait was still
    // waiting, so nothing else will answer it.
    bool stop(std::uint64_t generation = 0);

    bool waiting();

    ~ThirdLoginWatcher();

private:
    ThirdLoginWatcher() = default;
    void run(std::uint64_t generation, Callback callback);
    bool shouldStop(std::uint64_t generation);
    void stopLocked(std::unique_lock<std::mutex>& lock);

    // Guards everything below; the GUI thread and the watcher thread touch it.
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    std::uint64_t currentGeneration = 0;
    bool running = false;
    bool firstLookDone = false; // the current wait has cleared stale results
};

} // namespace castrel::webbrowser
