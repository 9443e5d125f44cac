#include "Broadcast.h"

namespace {

// Silent push retries made since the stream last ran steadily. A server that
// takes each connection and drops it at once starts the stream every time,
// so a mere start doesn't count as success.
constexpr int kSilentPushRetries = 2;
constexpr qint64 kSteadyStreamMs = 5000;

} // namespace

const char* Broadcast::name(State state)
{
    switch (state) {
    case State::Idle:
        return "idle";
    case State::Requesting:
        return "requesting";
    case State::Connecting:
        return "connecting";
    case State::Live:
        return "live";
    case State::Retrying:
        return "retrying";
    case State::Stopping:
        return "stopping";
    }
    return "?";
}

unsigned Broadcast::request()
{
    state_ = State::Requesting;
    room_.clear();
    return ++request_;
}

void Broadcast::granted(const std::string& room)
{
    state_ = State::Connecting;
    room_ = room;
    silentRetries_ = 0;
}

void Broadcast::refused()
{
    end();
}

void Broadcast::stop(bool outputRunning)
{
    state_ = outputRunning ? State::Stopping : State::Idle;
    room_.clear();
    silentRetries_ = 0;
    liveSince_.invalidate();
    ++request_;
}

bool Broadcast::started()
{
    if (!onAir())
        return false;
    state_ = State::Live;
    liveSince_.start();
    return true;
}

bool Broadcast::retrySilently(bool retriable)
{
    if (state_ == State::Live && liveSince_.isValid() && liveSince_.elapsed() >= kSteadyStreamMs)
        silentRetries_ = 0;
    if (!retriable || silentRetries_ >= kSilentPushRetries)
        return false;
    ++silentRetries_;
    state_ = State::Retrying;
    return true;
}

unsigned Broadcast::beginChat()
{
    chatReconnects = 0;
    return ++*chatSessions_;
}
