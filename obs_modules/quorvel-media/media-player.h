#pragma once

// Plays one local media file into a libobs source: a thread of its own
// decodes with FFmpeg and hands frames and sound to libobs at their
// presentation time, from the start again when looping.

#include <obs-module.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::media {

class MediaPlayer {
public:
    explicit MediaPlayer(obs_source_t* source);
    ~MediaPlayer(); // stops and joins

    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // Stops what plays and plays the file from its start.
    void play(const std::string& path, bool looping);
    void restart();
    void stop(); // clears the picture
    obs_media_state state() const { return state_; }
    int64_t durationMs() const { return durationMs_; }

private:
    void playLocked(const std::string& path, bool looping);
    void run(std::string path, bool looping);
    void join();
    // Sleeps until the wall-clock time, or returns false early when asked to stop.
    bool waitUntilNs(uint64_t when);

    obs_source_t* source_;
    std::mutex controlMutex_; // serialises play, restart and stop (video and GUI threads)
    std::string path_;
    bool looping_ = false;
    std::thread worker_;
    std::atomic<obs_media_state> state_{OBS_MEDIA_STATE_NONE};
    std::atomic<int64_t> durationMs_{0};

    std::mutex wakeMutex_; // guards stopping_ with wake_; both threads
    std::condition_variable wake_;
    bool stopping_ = false;
};

} // namespace quorvel::media
