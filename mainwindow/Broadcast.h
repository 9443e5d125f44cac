#pragma once

#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <string>

// Where the host's broadcast stands, and the room's chat session beside it:
// the one record of both, kept by the main window. GUI thread only, except
// the chat session's count, which the chat library's threads compare.
//
//   Idle ──go-live click──▶ Requesting ──room granted──▶ Connecting ──output started──▶ Live
//   Requesting ──refused──▶ Idle           Connecting/Live ──connection failed──▶ Retrying ──▶ Live
//   Connecting/Live/Retrying ──stop, logout, close, quit, sign-out, SIGTERM──▶ Stopping ──output ended──▶ Idle
//
// Every event is taken in every state: what changes nothing here is dropped
// with a log line by the window.
class Broadcast {
public:
    enum class State { Idle, Requesting, Connecting, Live, Retrying, Stopping };

    State state() const { return state_; }
    static const char* name(State state);
    // A push the window wants on air: connecting, live, or between two
    // connects of a silent retry.
    bool onAir() const { return state_ == State::Connecting || state_ == State::Live || state_ == State::Retrying; }
    // From the go-live request until the stream output has ended.
    bool inUse() const { return state_ != State::Idle; }
    // The room on air; empty unless a go-live was granted and not ended.
    const std::string& room() const { return room_; }

    // The host asked to go live; answers carry the number returned.
    unsigned request();
    // An answer to the latest request, while the window still waits for it.
    bool awaits(unsigned request) const { return request == request_ && state_ == State::Requesting; }
    // The number the latest request got; an answer to it still counts in
    // Requesting only.
    unsigned lastRequest() const { return request_; }
    void granted(const std::string& room);
    void refused();
    // The stream output started: true where the window wants it on air.
    bool started();
    // The stream output ended on its own with a code that a new connect may
    // mend, and the silent retries of this push are not used up: Retrying.
    bool retrySilently(bool retriable);
    // The broadcast ends: no room, and any answer still on its way is
    // stale. Stopping until a stream output that still runs reports its end,
    // Idle at once where none runs.
    void stop(bool outputRunning);
    void end() { stop(false); }

    // The chat session: each begin and end counts, and a callback of an
    // older session is dropped. The count is shared with the chat library's
    // threads, which may outlive the window.
    unsigned beginChat();
    void endChat() { ++*chatSessions_; }
    std::shared_ptr<const std::atomic<unsigned>> chatSessions() const { return chatSessions_; }
    bool chatCurrent(unsigned session) const { return session == chatSessions_->load(); }
    // Silent reconnects spent by the chat session running now.
    int chatReconnects = 0;

private:
    State state_ = State::Idle;
    std::string room_;
    unsigned request_ = 0;
    int silentRetries_ = 0;
    QElapsedTimer liveSince_;
    std::shared_ptr<std::atomic<unsigned>> chatSessions_ = std::make_shared<std::atomic<unsigned>>(0);
};
