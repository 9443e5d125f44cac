/*
 * Lists the devices that can be recorded, using a short-lived PulseAudio connection whose main
 * loop runs on the calling thread. listDevices connects, asks for sources or sinks and runs the
 * loop while the callbacks fill a Listing. One deadline covers both steps, and a list without its
 * end mark is thrown away.
 */
#include "pulse-devices.h"

#include <pulse/pulseaudio.h>
#include <util/platform.h>

namespace quorvel::pulse {
namespace {

constexpr uint64_t kAnswerWithinNs = 2000000000ULL;

struct Listing {
    DeviceKind kind;
    std::vector<Device> devices;
    bool done = false;
};

// Called once per source, then once more with eol set and no info. Monitors of sinks are left out,
// since they carry desktop sound.
void onSource(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    if (eol || !info) {
        listing->done = true;
        return;
    }
    if (info->monitor_of_sink == PA_INVALID_INDEX)
        listing->devices.push_back({info->name, info->description ? info->description : info->name});
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    if (eol || !info) {
        listing->done = true;
        return;
    }
    // The id is the sink's monitor source, because recording reads from sources, while the label
    // describes the sink itself.
    if (info->monitor_source_name)
        listing->devices.push_back({info->monitor_source_name, info->description ? info->description : info->name});
}

// Runs the loop until the condition holds or the deadline passes.
template <typename Condition>
bool iterateUntil(pa_mainloop* loop, uint64_t deadline, Condition condition)
{
    while (!condition()) {
        if (os_gettime_ns() >= deadline)
            return false;
        // Waits at most 50,000 microseconds, so the deadline is checked about every 50 ms even
        // when the server is silent.
        if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

} // namespace

std::vector<Device> listDevices(DeviceKind kind)
{
    Listing listing{kind, {}, false};
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return {};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "QuorvelLive");
    const uint64_t deadline = os_gettime_ns() + kAnswerWithinNs;

    // Also true once the connection has failed, which ends the wait early; the state is therefore
    // checked again for READY below.
    auto ready = [&] {
        const pa_context_state_t state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        iterateUntil(loop, deadline, ready) && pa_context_get_state(context) == PA_CONTEXT_READY) {
        pa_operation* operation = kind == DeviceKind::Microphones
                                      ? pa_context_get_source_info_list(context, onSource, &listing)
                                      : pa_context_get_sink_info_list(context, onSink, &listing);
        if (operation) {
            iterateUntil(loop, deadline, [&] { return listing.done; });
            // The callback writes to the local listing, so a request still running after the
            // deadline is cancelled before this function returns.
            if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    // Without the end mark the list may be partial, so the caller gets an empty one.
    if (!listing.done)
        listing.devices.clear();
    return listing.devices;
}

} // namespace quorvel::pulse
