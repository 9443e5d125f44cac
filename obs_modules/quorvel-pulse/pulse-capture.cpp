/*
 * Records from a PulseAudio server into a libobs audio source, without making the caller wait for
 * the connection. start_capture sets up a threaded main loop and a context; once the context is
 * ready, its state callback opens the stream, and the read callback then hands each fragment to
 * libobs. A change of device tears the whole chain down and builds it again. pulseCaptureInfo
 * makes the registrations, whose type data tells microphones from desktop sound.
 */
#include "pulse-capture.h"

#include "Guard.h"
#include "pulse-devices.h"

#include <pulse/pulseaudio.h>
#include <util/platform.h>

#include <memory>
#include <string>

using quorvel::obs::guarded;

namespace quorvel::pulse {
namespace {

constexpr const char* kDeviceId = "device_id";
constexpr const char* kDefault = "default";
constexpr uint32_t kRate = 48000;
constexpr uint8_t kChannels = 2;
constexpr uint32_t kFragmentMs = 20;

// What sets one registration apart from another; reached through the type_data pointer of its
// obs_source_info.
struct TypeData {
    const char* nameKey;
    DeviceKind kind;
};

// The PulseAudio objects live on the threaded main loop's thread; every
// other thread touches them only while holding the loop's lock.
struct pulse_capture {
    obs_source_t* source = nullptr;
    DeviceKind kind = DeviceKind::Microphones;
    std::string device;

    // Null when there is nothing to stop. update also takes null as a sign that capture has to be
    // started.
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool serverFailureLogged = false; // one line per attempt, however it fails
};

const char* source_label(pulse_capture* capture)
{
    return obs_source_get_name(capture->source);
}

// Runs on the loop's thread, which holds the loop's lock during callbacks. Empties the buffer one
// fragment at a time.
void on_stream_read(pa_stream* stream, size_t, void* data)
{
    auto* capture = static_cast<pulse_capture*>(data);
    const void* samples = nullptr;
    size_t bytes = 0;
    // Zero bytes from a peek means the buffer is empty, and then there is nothing to drop. A hole
    // has a size but no samples, and it must still be dropped or the loop would meet it again.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &samples, &bytes) == 0 && bytes > 0) {
        if (samples) { // a hole in the recording has no samples; it is skipped
            obs_source_audio audio = {};
            audio.data[0] = static_cast<const uint8_t*>(samples);
            // A frame is one float for each of two channels, 8 bytes, so 7680 bytes hold 960
            // frames.
            audio.frames = uint32_t(bytes / (sizeof(float) * kChannels));
            audio.speakers = SPEAKERS_STEREO;
            audio.format = AUDIO_FORMAT_FLOAT;
            audio.samples_per_sec = kRate;
            // The samples were recorded before now, so the time of the first one is now less the
            // length of the fragment: 960 frames at 48000 Hz go back 20 ms.
            audio.timestamp = os_gettime_ns() - uint64_t(audio.frames) * 1000000000ULL / kRate;
            obs_source_output_audio(capture->source, &audio);
        }
        // Comes after the output call because the drop makes the sample pointer invalid.
        pa_stream_drop(stream);
    }
}

void on_stream_state(pa_stream* stream, void* data)
{
    auto* capture = static_cast<pulse_capture*>(data);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED)
        blog(LOG_WARNING, "[%s '%s'] cannot record from '%s': %s", obs_source_get_id(capture->source),
             source_label(capture), capture->device.c_str(), pa_strerror(pa_context_errno(capture->context)));
}

// Called from the context's state callback, on the loop's thread, once the context is ready. A
// failure is logged and leaves the source silent.
void open_stream(pulse_capture* capture)
{
    const pa_sample_spec spec = {PA_SAMPLE_FLOAT32LE, kRate, kChannels};
    capture->stream = pa_stream_new(capture->context, "QuorvelLive capture", &spec, nullptr);
    if (!capture->stream) {
        blog(LOG_WARNING, "[%s '%s'] cannot open a recording stream", obs_source_get_id(capture->source),
             source_label(capture));
        return;
    }
    // Both callbacks are set before connecting so that no state change or data is missed.
    pa_stream_set_read_callback(capture->stream, on_stream_read, capture);
    pa_stream_set_state_callback(capture->stream, on_stream_state, capture);

    pa_buffer_attr attributes = {};
    // The largest value leaves the maximum length to the server. The fragment size asks for sound
    // every 20 ms, which is 7680 bytes at this rate and format.
    attributes.maxlength = uint32_t(-1);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &spec));

    // "default" follows the server's choice, also when the user changes it.
    const char* name = nullptr;
    // A null name makes the server choose its default source, which suits microphones; desktop
    // sound has to name the default sink's monitor instead. An empty id counts as the default.
    if (capture->device != kDefault && !capture->device.empty())
        name = capture->device.c_str();
    else if (capture->kind == DeviceKind::DesktopSounds)
        name = "@DEFAULT_MONITOR@";
    if (pa_stream_connect_record(capture->stream, name, &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
        blog(LOG_WARNING, "[%s '%s'] cannot record from '%s': %s", obs_source_get_id(capture->source),
             source_label(capture), capture->device.c_str(), pa_strerror(pa_context_errno(capture->context)));
}

void log_server_failure(pulse_capture* capture)
{
    // The same failure can arrive through the state callback and through the result of
    // pa_context_connect.
    if (capture->serverFailureLogged)
        return;
    capture->serverFailureLogged = true;
    blog(LOG_WARNING, "[%s '%s'] cannot reach the sound server: %s; the source stays silent",
         obs_source_get_id(capture->source), source_label(capture), pa_strerror(pa_context_errno(capture->context)));
}

void on_context_state(pa_context* context, void* data)
{
    auto* capture = static_cast<pulse_capture*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        if (!capture->stream)
            open_stream(capture);
        break;
    case PA_CONTEXT_FAILED:
        log_server_failure(capture);
        break;
    default:
        break;
    }
}

// Takes down whatever start_capture and open_stream managed to build, so it also serves as
// clean-up after a partial start. It must not be called from the loop's own callbacks, since it
// waits for that thread.
void stop_capture(pulse_capture* capture)
{
    if (!capture->loop)
        return;
    pa_threaded_mainloop_lock(capture->loop);
    if (capture->stream) {
        // Callbacks go first, so that disconnecting does not call back into a capture that is
        // being taken down.
        pa_stream_set_read_callback(capture->stream, nullptr, nullptr);
        pa_stream_set_state_callback(capture->stream, nullptr, nullptr);
        pa_stream_disconnect(capture->stream);
        pa_stream_unref(capture->stream);
        capture->stream = nullptr;
    }
    if (capture->context) {
        pa_context_set_state_callback(capture->context, nullptr, nullptr);
        pa_context_disconnect(capture->context);
        pa_context_unref(capture->context);
        capture->context = nullptr;
    }
    pa_threaded_mainloop_unlock(capture->loop);
    // Has to follow the unlock: stop waits for the loop's thread, which may need the lock to
    // finish.
    pa_threaded_mainloop_stop(capture->loop);
    pa_threaded_mainloop_free(capture->loop);
    capture->loop = nullptr;
}

// Connecting is asynchronous: nothing here waits for the server, so a
// missing or stuck server never holds up the caller.
void start_capture(pulse_capture* capture)
{
    stop_capture(capture);
    capture->loop = pa_threaded_mainloop_new();
    if (!capture->loop)
        return;
    capture->context = pa_context_new(pa_threaded_mainloop_get_api(capture->loop), "QuorvelLive");
    if (!capture->context) {
        stop_capture(capture);
        return;
    }
    pa_context_set_state_callback(capture->context, on_context_state, capture);
    // Reset before connecting, because the connect call can already report a failure.
    capture->serverFailureLogged = false;
    // NOAUTOSPAWN keeps the client library from starting a sound server when none is running.
    if (pa_context_connect(capture->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        log_server_failure(capture);
        stop_capture(capture);
        return;
    }
    // The thread starts last, so the setup above runs without the lock while no callback can come
    // from the loop's thread.
    if (pa_threaded_mainloop_start(capture->loop) < 0)
        stop_capture(capture);
}

const char* pulse_capture_get_name(void* typeData)
{
    return obs_module_text(static_cast<TypeData*>(typeData)->nameKey);
}

void pulse_capture_update(void* data, obs_data_t* settings)
{
    guarded("sound capture update", [&] {
        auto* capture = static_cast<pulse_capture*>(data);
        const std::string device = obs_data_get_string(settings, kDeviceId);
        // Other settings changes leave a running recording alone. With no loop, after a start that
        // failed at once, the same device is tried again.
        if (capture->loop && device == capture->device)
            return;
        capture->device = device;
        start_capture(capture);
    });
}

void* pulse_capture_create(obs_data_t* settings, obs_source_t* source)
{
    return guarded("sound capture create", [&]() -> void* {
        auto capture = std::make_unique<pulse_capture>();
        capture->source = source;
        // Set before update, which starts the capture; open_stream needs the kind to choose the
        // default device.
        capture->kind = static_cast<TypeData*>(obs_source_get_type_data(source))->kind;
        pulse_capture_update(capture.get(), settings);
        return capture.release();
    });
}

void pulse_capture_destroy(void* data)
{
    auto* capture = static_cast<pulse_capture*>(data);
    // The PulseAudio callbacks hold a raw pointer to the capture, so they must have ended before
    // it is deleted.
    stop_capture(capture);
    delete capture;
}

obs_properties_t* pulse_capture_properties2(void*, void* typeData)
{
    return guarded("sound capture properties", [&]() -> obs_properties_t* {
        obs_properties_t* props = obs_properties_create();
        obs_property_t* list = obs_properties_add_list(props, kDeviceId, obs_module_text("Device"),
                                                       OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
        // No device means no list at all, so callers can tell "nothing to
        // record from" by an empty list.
        const auto devices = listDevices(static_cast<TypeData*>(typeData)->kind);
        if (!devices.empty())
            obs_property_list_add_string(list, obs_module_text("Default"), kDefault);
        for (const auto& device : devices)
            obs_property_list_add_string(list, device.name.c_str(), device.id.c_str());
        return props;
    });
}

void pulse_capture_defaults(obs_data_t* settings)
{
    obs_data_set_default_string(settings, kDeviceId, kDefault);
}

} // namespace

// Keeps the id and nameKey pointers without copying the text, so both strings must live as long as
// the registration.
obs_source_info pulseCaptureInfo(const char* id, const char* nameKey, DeviceKind kind)
{
    obs_source_info info = {};
    info.id = id;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_AUDIO | OBS_SOURCE_DO_NOT_DUPLICATE;
    info.type_data = new TypeData{nameKey, kind}; // lives as long as the registration
    info.get_name = pulse_capture_get_name;
    info.create = pulse_capture_create;
    info.destroy = pulse_capture_destroy;
    info.update = pulse_capture_update;
    info.get_properties2 = pulse_capture_properties2;
    info.get_defaults = pulse_capture_defaults;
    info.icon_type = kind == DeviceKind::Microphones ? OBS_ICON_TYPE_AUDIO_INPUT : OBS_ICON_TYPE_AUDIO_OUTPUT;
    return info;
}

} // namespace quorvel::pulse
