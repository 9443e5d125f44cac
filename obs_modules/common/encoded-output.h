#pragma once

// The engine room of our encoded outputs (stream and recording): takes the
// encoded packets libobs hands an output, queues them and muxes them through
// libavformat on a thread of its own, so neither connecting nor writing ever
// blocks libobs or the caller. Failures end the output through libobs's own
// stop path with the matching OBS_OUTPUT_* code, which is what drives
// libobs's reconnect protocol for the stream.

#include <obs-module.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct AVDictionary;

namespace quorvel::obs {

// Where and how one output session writes.
struct OutputTarget {
    std::string url;            // file path or rtmp:// address
    std::string format;         // libavformat muxer name; empty guesses from url
    std::string muxer_settings; // "name=value" pairs separated by spaces
    std::string log_target;     // what the log may show of url (no stream key)
    int open_failure_code = OBS_OUTPUT_CONNECT_FAILED;
    int write_failure_code = OBS_OUTPUT_DISCONNECTED;
    int timeout_ms = 0;           // connect and write time-out; 0 waits forever
    // A connection lost before it carried this much media (stream time) was
    // refused by the server (open_failure_code), not dropped; 0 counts every
    // loss as a drop.
    int refused_within_ms = 0;
    int drop_threshold_ms = 0;    // video backlog at which frames drop; 0 never drops
    bool multitrack_audio = false; // one audio stream per audio encoder of the output
    bool trailer_on_force_stop = true; // a file is closed properly even when stopped at once
};

// Small FFmpeg helpers our modules share.
std::string av_error_text(int error);
// "name=value" pairs separated by spaces, as the muxer and encoder settings
// hold them; the caller frees the dictionary.
AVDictionary* parse_av_options(const std::string& text);
// Joins a session thread, unless libobs calls from that very thread (it may
// restart an output from the thread that reported its end): then it detaches.
void join_thread(std::thread& thread);

// FFmpeg's own messages go to libobs's log instead of the terminal; the
// modules that use FFmpeg call this when they load.
void route_ffmpeg_log();

// "rtmp://host:port/app/key" → "rtmp://host:port": push addresses carry the
// stream key, so logs only ever show the host.
std::string host_of(const std::string& url);

class EncodedOutput {
public:
    explicit EncodedOutput(obs_output_t* output);
    ~EncodedOutput();
    EncodedOutput(const EncodedOutput&) = delete;
    EncodedOutput& operator=(const EncodedOutput&) = delete;

    // obs_output_info callbacks. start returns at once; the session connects
    // on its own thread and begins data capture once the muxer is open.
    bool start(OutputTarget target);
    void stop(uint64_t ts);
    void packet(encoder_packet* packet);

    obs_output_t* output() const { return output_; }
    uint64_t total_bytes() const { return total_bytes_; }
    int dropped_frames() const { return dropped_frames_; }
    int connect_time_ms() const { return connect_time_ms_; }

private:
    struct Session;
    bool prepare_capture();
    void run(OutputTarget target, bool reconnecting);
    bool finish_once();
    void drop_backlog(const encoder_packet& incoming);
    void clear_queue();
    bool interrupted() const;

    obs_output_t* output_;
    std::thread worker_;

    // Packet queue: libobs's output thread pushes, the worker pops.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<encoder_packet> queue_;
    bool waiting_for_keyframe_ = false;
    uint64_t stop_ts_ = 0; // ns; a graceful stop drains up to this time
    bool stop_requested_ = false;
    bool encode_error_ = false;

    std::atomic<bool> abort_{false};     // force stop: leave at once
    std::atomic<bool> finishing_{false}; // writing the trailer
    std::atomic<bool> capturing_{false}; // data capture began for this session
    std::atomic<bool> finished_{false};  // the session's end was reported to libobs
    std::atomic<int64_t> deadline_ns_{0}; // current blocking call's time limit
    std::atomic<uint64_t> total_bytes_{0};
    std::atomic<int> dropped_frames_{0};
    std::atomic<int> connect_time_ms_{0};
    int drop_threshold_ms_ = 0;
};

} // namespace quorvel::obs
