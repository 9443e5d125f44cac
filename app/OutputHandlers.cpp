/*
 * Builds the libobs outputs and encoders for streaming and recording from the profile, in a simple
 * and an advanced variant, and starts and stops the stream. The constructors create the objects
 * and connect the signals; a later BeginStream refuses a second start, waits for the previous run
 * to wind down, applies settings, binds encoders to the current video and audio if nothing is
 * active, and then calls startStreamOutput. libobs reports progress through signal callbacks,
 * which update the shared flags and pass the news to the window's slots object. The mutex and
 * condition variable let the waiting methods sleep until those callbacks report a stop or a
 * deactivation. Failures during construction are thrown as plain texts.
 */
#include "OutputHandlers.h"

#include "AacBitrateMap.h"
#include "OutputEncoders.h"
#include "StoredFiles.h"

#include <QMetaObject>
#include <QObject>

#include <util/platform.h>
#include <util/util.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <thread>

namespace {

constexpr const char* fallbackVideoEncoder = "obs_x264";

// Turns a missing value into an empty string, so callers can hand the result straight to strcmp or
// std::string, neither of which accepts null.
const char* profileString(config_t* config, const char* section, const char* name)
{
    const char* value = config_get_string(config, section, name);
    return value ? value : "";
}

// Throws the failure text itself as a const char*. Callers pass string literals, so the pointer
// stays valid while the exception travels up.
OBSOutput createOutput(const char* id, const char* name, obs_data_t* settings, const char* failure)
{
    // The create call returns a reference we own, and the auto-release wrapper drops it at the end
    // of the scope. The OBSOutput returned below takes a reference of its own, so exactly one is
    // left with the caller.
    OBSOutputAutoRelease created = obs_output_create(id, name, settings, nullptr);
    if (!created)
        throw failure;
    return OBSOutput(created.Get());
}

// Hardware encoders don't exist on this platform; a profile that asks for
// one streams with x264, and the log says so.
const char* availableVideoEncoder(const char* wanted)
{
    // obs_get_encoder_codec gives null for an id that no loaded module has registered. The
    // fallback id passes without that check, so the log never claims to replace x264 with itself.
    // An empty id from the profile ends up as x264 too.
    if (obs_get_encoder_codec(wanted) || std::strcmp(wanted, fallbackVideoEncoder) == 0)
        return wanted;
    blog(LOG_WARNING, "Video encoder '%s' is not available here; using '%s' instead", wanted,
         fallbackVideoEncoder);
    return fallbackVideoEncoder;
}

// The encoder made may have another id than the one asked for, because of availableVideoEncoder.
// Code that depends on the kind of encoder must ask the encoder for its id, as
// SimpleOutput::ReapplySettings does.
OBSEncoder createVideoEncoder(const char* wantedId, const char* name, obs_data_t* settings, const char* failure)
{
    OBSEncoderAutoRelease created =
        obs_video_encoder_create(availableVideoEncoder(wantedId), name, settings, nullptr);
    if (!created)
        throw failure;
    return OBSEncoder(created.Get());
}

// NV12 and I420 are left as they are. With another canvas format, such as I444 or RGBA, libobs is
// asked to convert the frames to NV12 for this encoder.
void preferNv12(obs_encoder_t* encoder)
{
    const video_format format = video_output_get_format(obs_get_video());
    if (format != VIDEO_FORMAT_NV12 && format != VIDEO_FORMAT_I420)
        obs_encoder_set_preferred_video_format(encoder, VIDEO_FORMAT_NV12);
}

// "1280x720" → 1280 × 720; anything else means no scaling.
void readScaledSize(bool rescale, const char* text, uint32_t& cx, uint32_t& cy)
{
    // Zeroed first, so that each way out without a full match leaves 0 × 0, which libobs takes as
    // unscaled. The text "1280" matches one number only and so gives 0 × 0.
    cx = cy = 0;
    unsigned width = 0, height = 0;
    if (rescale && text && *text && std::sscanf(text, "%ux%u", &width, &height) == 2) {
        cx = width;
        cy = height;
    }
}

// AdvOut/TrackIndex names track 1 to 4; anything else is taken as track 1.
int trackIndex(config_t* profile)
{
    // The value counts from 1, so users of the encoder array subtract 1. A profile without the key
    // reads as 0 and gives track 1; 4 stays 4, and 5 gives 1.
    const uint64_t index = config_get_uint(profile, "AdvOut", "TrackIndex");
    return index >= 1 && index <= 4 ? static_cast<int>(index) : 1;
}

// With Qt's default connection type the slot is queued when the caller is on another thread than
// the slots object, and runs at once when it is on the same one. The slot is found by name at run
// time, so renaming it there breaks this without a compile error.
void invokeStreamingSlot(BasicOutputHandler* handler, const char* slot)
{
    QMetaObject::invokeMethod(handler->mainWindow->streamingSlots(), slot);
}

// The argument type is part of the lookup: the slot has to take exactly one int.
void invokeStreamingSlot(BasicOutputHandler* handler, const char* slot, int argument)
{
    QMetaObject::invokeMethod(handler->mainWindow->streamingSlots(), slot, Q_ARG(int, argument));
}

// libobs calls these on its output threads; the flags are atomic and the
// window is reached only through invokeMethod.
void onStreamStarting(void* data, calldata_t* params)
{
    auto* handler = static_cast<BasicOutputHandler*>(data);
    auto* output = static_cast<obs_output_t*>(calldata_ptr(params, "output"));
    // The active delay is in seconds and is 0 for a stream without delay. In that case the window
    // hears nothing until "start" arrives.
    const int delay = static_cast<int>(obs_output_get_active_delay(output));
    if (delay == 0)
        return;
    handler->delayPending = true;
    invokeStreamingSlot(handler, "StreamDelayStarting", delay);
}

// Only a delayed stream has a time between the request to stop and the real end that is worth
// showing. Without delay, "stop" alone tells the window.
void onStreamStopping(void* data, calldata_t* params)
{
    auto* handler = static_cast<BasicOutputHandler*>(data);
    auto* output = static_cast<obs_output_t*>(calldata_ptr(params, "output"));
    const int delay = static_cast<int>(obs_output_get_active_delay(output));
    if (delay != 0)
        invokeStreamingSlot(handler, "StreamDelayStopping", delay);
}

void onStreamStart(void* data, calldata_t*)
{
    auto* handler = static_cast<BasicOutputHandler*>(data);
    // Set before the slot is invoked, so the window's code already finds the stream marked active.
    handler->streamActive = true;
    invokeStreamingSlot(handler, "StreamingStart");
}

void onStreamStop(void* data, calldata_t* params)
{
    auto* handler = static_cast<BasicOutputHandler*>(data);
    // The libobs result of the run: 0 for a normal end, a negative value for a failure. It goes to
    // the window unchanged.
    const int code = static_cast<int>(calldata_int(params, "code"));
    handler->streamActive = false;
    handler->delayPending = false;
    {
        // Changed under the mutex, so that waitForStreamStop can't test the flag, miss the change
        // and then sleep through the notification.
        std::lock_guard<std::mutex> lock(handler->windDownMutex);
        handler->streamRunning = false;
    }
    // Notified after the lock is released, so a woken waiter doesn't run straight into a mutex
    // that is still held.
    handler->windDown.notify_all();
    invokeStreamingSlot(handler, "StreamingStop", code);
}

// Marks a new run, so that the next waitForWindDown waits for this run's "deactivate" and doesn't
// accept the previous one's. Nobody is notified, since no waiter waits for the flag to become
// false.
void onStreamActivate(void* data, calldata_t*)
{
    auto* handler = static_cast<BasicOutputHandler*>(data);
    std::lock_guard<std::mutex> lock(handler->windDownMutex);
    handler->streamDeactivated = false;
}

// Comes separately from "stop": waitForStreamStop waits for the stop signal, while waitForWindDown
// waits for this one before the output is started again.
void onStreamDeactivate(void* data, calldata_t*)
{
    auto* handler = static_cast<BasicOutputHandler*>(data);
    {
        std::lock_guard<std::mutex> lock(handler->windDownMutex);
        handler->streamDeactivated = true;
    }
    handler->windDown.notify_all();
}

void onRecordStart(void* data, calldata_t*)
{
    static_cast<BasicOutputHandler*>(data)->recordActive = true;
}

void onRecordStop(void* data, calldata_t*)
{
    static_cast<BasicOutputHandler*>(data)->recordActive = false;
}

} // namespace

// Gives an empty OBSData when the path can't be built, the file can't be read or the text isn't
// valid JSON. Callers can't tell these cases apart and must cope with null.
OBSData loadProfileJson(EngineHost* window, const char* fileName)
{
    char path[512];
    if (window->BuildProfilePath(path, sizeof(path), fileName) <= 0)
        return {};
    if (!storedFileReadable(path))
        return {};
    // os_quick_read_utf8_file allocates the text with libobs's allocator; BPtr gives it back with
    // bfree.
    BPtr<char> json = os_quick_read_utf8_file(path);
    if (!json)
        return {};
    OBSDataAutoRelease data = obs_data_create_from_json(json);
    return OBSData(data.Get());
}

// The encoder and the id are a pair kept by the caller, and the id records which kind of encoder
// is held. The mixer index counts from 0 and selects the libobs audio mix that the encoder takes.
bool createAudioEncoder(OBSEncoder& encoder, std::string& encoderId, int bitrate, const char* name,
                        size_t mixerIndex)
{
    // The bitrate only selects the encoder id here. The encoder is created with null settings, and
    // the streaming and track encoders get their bitrate later through obs_encoder_update.
    const char* id = aacEncoderForBitrate(bitrate);
    if (!id) {
        encoderId.clear();
        encoder = nullptr;
        return false;
    }
    // The same id means that the encoder already held fits, whatever its present bitrate, so it is
    // kept together with its place in the outputs.
    if (encoderId == id)
        return true;

    encoderId = id;
    OBSEncoderAutoRelease created = obs_audio_encoder_create(id, name, nullptr, mixerIndex, nullptr);
    // The assignment takes a new reference and releases the encoder held before; the reference
    // from the create call goes with the auto-release wrapper.
    encoder = created.Get();
    return encoder != nullptr;
}

// ---------------------------------------------------------------------------

void BasicOutputHandler::EndStream()
{
    // The ordinary stop only asks: it returns before the output has ended, and a delayed stream
    // first plays out. The end is reported by "stop", which waitForStreamStop can wait for.
    if (obs_output_active(streamOutput)) {
        obs_output_stop(streamOutput);
        return;
    }
    // libobs's stop ignores an output that is still connecting, which would
    // then go on air once its server answers: the connect is cut short.
    if (streamRunning)
        obs_output_force_stop(streamOutput);
}

// Ends the stream without playing out what a stream delay still holds, unlike the ordinary stop in
// EndStream.
void BasicOutputHandler::AbortStream()
{
    obs_output_force_stop(streamOutput);
}

// Asks libobs and not the streamActive flag. The two can differ for a moment: the flag falls with
// "stop", while libobs may still call the output active as it winds down.
bool BasicOutputHandler::StreamActive() const
{
    return obs_output_active(streamOutput);
}

bool BasicOutputHandler::RecordActive() const
{
    return obs_output_active(fileOutput);
}

// Returns nothing, so a caller can't tell whether the encoders stopped or the time ran out, and
// must not take the return as proof that they are idle.
void BasicOutputHandler::waitForEncodersToStop() const
{
    // A stuck encoder keeps the teardown no longer than this.
    waitUntil([&] { return !anyOutputEncoder(streamOutput, obs_encoder_active); }, std::chrono::seconds(5));
}

// True at once when no stream is running, false when the limit passes first. True means that the
// "stop" callback has cleared the flag; a StreamingStop call queued for the window may still be
// waiting in its event loop.
bool BasicOutputHandler::waitForStreamStop(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(windDownMutex);
    return windDown.wait_for(lock, limit, [&] { return !streamRunning; });
}

// Examples: running without delay gives true, so the start is refused. Running with an active
// delay of 20 seconds gives false, because starting again is how a pending delayed stop is
// cancelled.
bool BasicOutputHandler::refuseRestart() const
{
    // Once the output has signalled its stop, libobs may still be winding it
    // down (and call it active) for a moment; a new start then waits for
    // that, as libobs intends.
    if (!streamRunning || obs_output_get_active_delay(streamOutput) != 0)
        return false;
    blog(LOG_WARNING, "The stream output is already running; the new start is refused");
    return true;
}

// Called by BeginStream after refuseRestart, so the run it waits for has already signalled its
// stop or was never started. Blocks the calling thread; false means that the output must not be
// started.
bool BasicOutputHandler::waitForWindDown()
{
    // Usually a moment; on a busy machine libobs may take seconds to stop
    // the encoders. The limit only keeps a stuck output from freezing us.
    constexpr auto kWindDown = std::chrono::seconds(10);
    // A delayed output's start cancels its pending stop instead.
    if (obs_output_get_active_delay(streamOutput) != 0)
        return true;
    // One deadline covers both waits below. If the first takes 9.8 seconds, the polling has 0.2
    // seconds left, and the total stays at about ten.
    const auto deadline = std::chrono::steady_clock::now() + kWindDown;
    {
        std::unique_lock<std::mutex> lock(windDownMutex);
        // The second condition lets an output that is already inactive through at once, even if no
        // "deactivate" was seen for it.
        windDown.wait_until(lock, deadline, [&] { return streamDeactivated || !obs_output_active(streamOutput); });
    }
    // libobs clears its active flag a moment after "deactivate".
    while (obs_output_active(streamOutput) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asked once more, because the loop also ends when the deadline passes with the output still
    // active.
    if (!obs_output_active(streamOutput))
        return true;
    blog(LOG_WARNING, "The stream output did not wind down; the new start is refused");
    return false;
}

// Needs streamOutput to exist, as the signal handler belongs to it. Each callback gets this object
// as its data pointer, so the connections must not outlive the object.
void BasicOutputHandler::connectStreamSignals()
{
    signal_handler_t* outputSignals = obs_output_get_signal_handler(streamOutput);
    streamStartingSignal.Connect(outputSignals, "starting", onStreamStarting, this);
    streamStoppingSignal.Connect(outputSignals, "stopping", onStreamStopping, this);
    streamStartSignal.Connect(outputSignals, "start", onStreamStart, this);
    streamStopSignal.Connect(outputSignals, "stop", onStreamStop, this);
    streamActivateSignal.Connect(outputSignals, "activate", onStreamActivate, this);
    streamDeactivateSignal.Connect(outputSignals, "deactivate", onStreamDeactivate, this);
}

// Works for both kinds of recording output, since the muxer and the FFmpeg output send the same
// "start" and "stop" signals. It must come after fileOutput has been created.
void BasicOutputHandler::connectFileSignals()
{
    signal_handler_t* outputSignals = obs_output_get_signal_handler(fileOutput);
    fileStartSignal.Connect(outputSignals, "start", onRecordStart, this);
    fileStopSignal.Connect(outputSignals, "stop", onRecordStop, this);
}

// The last step of both BeginStream variants; the encoders must already be attached. Delay and
// reconnect values are read from the profile on each call, so a change there counts from the next
// start.
bool BasicOutputHandler::startStreamOutput(obs_service_t* service)
{
    config_t* profile = mainWindow->GetProfileConfig();
    obs_output_set_service(streamOutput, service);

    const bool reconnect = config_get_bool(profile, "Output", "Reconnect");
    const uint32_t retryDelay = static_cast<uint32_t>(config_get_uint(profile, "Output", "RetryDelay"));
    const uint32_t maxRetries = static_cast<uint32_t>(config_get_uint(profile, "Output", "MaxRetries"));
    const bool delayEnable = config_get_bool(profile, "Output", "DelayEnable");
    const uint32_t delaySec = static_cast<uint32_t>(config_get_uint(profile, "Output", "DelaySec"));
    const bool preserveDelay = config_get_bool(profile, "Output", "DelayPreserve");

    // Both features are switched off by a zero: with DelayEnable off the delay is 0 whatever
    // DelaySec says, and with Reconnect off the number of retries is 0 whatever MaxRetries says.
    obs_output_set_delay(streamOutput, delayEnable ? delaySec : 0, preserveDelay ? OBS_OUTPUT_DELAY_PRESERVE : 0);
    obs_output_set_reconnect_settings(streamOutput, reconnect ? static_cast<int>(maxRetries) : 0,
                                      static_cast<int>(retryDelay));
    // Set first: a connect that fails at once stops before the start returns.
    streamRunning = true;
    // True means only that the start is under way. Whether the server was reached is told later by
    // "start", or by "stop" with an error code.
    if (obs_output_start(streamOutput))
        return true;
    // A start refused here may never send "stop". If the flag stayed set, refuseRestart would turn
    // down the following starts and waitForStreamStop would wait for nothing.
    streamRunning = false;
    return false;
}

// ---------------------------------------------------------------------------

SimpleOutput::SimpleOutput(EngineHost* window) : BasicOutputHandler(window)
{
    // The constructor only decides which outputs and encoders exist. Bitrates, presets and the
    // link to video and audio follow in prepare. When something throws, the members made so far
    // release their libobs objects.
    config_t* profile = mainWindow->GetProfileConfig();

    streamOutput = createOutput("rtmp_output", "simple_stream", nullptr,
                                "Failed to create stream output (simple output)");

    const char* streamEncoder = profileString(profile, "SimpleOutput", "StreamEncoder");
    // Any other name, an empty one included, means x264. A hardware id chosen here can still be
    // replaced in createVideoEncoder when it isn't registered.
    const char* videoId = std::strcmp(streamEncoder, "qsv") == 0     ? "obs_qsv11"
                          : std::strcmp(streamEncoder, "nvenc") == 0 ? "ffmpeg_nvenc"
                                                                     : "obs_x264";
    streamVideoEncoder = createVideoEncoder(videoId, "simple_h264_stream", nullptr,
                                            "Failed to create h264 streaming encoder (simple output)");

    const int audioBitrate = closestAacBitrate(static_cast<int>(config_get_uint(profile, "SimpleOutput", "ABitrate")));
    if (!createAudioEncoder(streamAudioEncoder, streamAudioEncoderId, audioBitrate, "simple_aac", 0))
        throw "Failed to create aac streaming encoder (simple output)";

    connectStreamSignals();

    const char* quality = profileString(profile, "SimpleOutput", "RecQuality");
    if (std::strcmp(quality, "Stream") == 0) {
        // The recording shares the stream's encoders, so the file has the stream's quality and no
        // second encode runs. prepare then has nothing more to bind for it.
        recordVideoEncoder = streamVideoEncoder;
        recordAudioEncoder = streamAudioEncoder;
        usesRecordingEncoders = false;
    } else if (std::strcmp(quality, "Lossless") == 0) {
        // The FFmpeg output encodes by itself from raw frames, so this branch creates no libobs
        // encoders; the codecs are named in the output's settings.
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "format_name", "avi");
        obs_data_set_string(settings, "video_encoder", "utvideo");
        obs_data_set_string(settings, "audio_encoder", "pcm_s16le");
        fileOutput = createOutput("ffmpeg_output", "simple_ffmpeg_output", settings,
                                  "Failed to create recording FFmpeg output (simple output)");
        usesRecordingEncoders = true;
        losslessRecording = true;
    } else {
        const char* recEncoder = profileString(profile, "SimpleOutput", "RecEncoder");
        // Stays null for a name not listed below. No recording video encoder is created then,
        // which is why prepare tests for one before using it.
        const char* recId = nullptr;
        if (std::strcmp(recEncoder, "x264") == 0 || std::strcmp(recEncoder, "x264_lowcpu") == 0)
            recId = "obs_x264";
        else if (std::strcmp(recEncoder, "qsv") == 0)
            recId = "obs_qsv11";
        else if (std::strcmp(recEncoder, "nvenc") == 0)
            recId = "ffmpeg_nvenc";
        if (recId)
            recordVideoEncoder = createVideoEncoder(recId, "simple_h264_recording", nullptr,
                                                    "Failed to create h264 recording encoder (simple output)");
        usesRecordingEncoders = true;
        if (!createAudioEncoder(recordAudioEncoder, recordAudioEncoderId, 192, "simple_aac_recording", 0))
            throw "Failed to create aac recording encoder (simple output)";
    }

    // In lossless mode the FFmpeg output is already in fileOutput and must not be replaced by the
    // muxer.
    if (!losslessRecording)
        fileOutput = createOutput("ffmpeg_muxer", "simple_file_output", nullptr,
                                  "Failed to create recording output (simple output)");
    connectFileSignals();
}

void SimpleOutput::ReapplySettings()
{
    config_t* profile = mainWindow->GetProfileConfig();
    OBSDataAutoRelease video = obs_data_create();
    OBSDataAutoRelease audio = obs_data_create();

    const int videoBitrate = static_cast<int>(config_get_uint(profile, "SimpleOutput", "VBitrate"));
    const int audioBitrate = closestAacBitrate(static_cast<int>(config_get_uint(profile, "SimpleOutput", "ABitrate")));
    const bool advanced = config_get_bool(profile, "SimpleOutput", "UseAdvanced");
    const bool enforceBitrate = config_get_bool(profile, "SimpleOutput", "EnforceBitrate");
    const char* x264Settings = profileString(profile, "SimpleOutput", "x264Settings");

    // The preset follows the encoder actually in use, so a substituted x264
    // never gets a hardware encoder's preset name.
    const char* encoderId = obs_encoder_get_id(streamVideoEncoder);
    // Each encoder family has its own preset names and so its own profile key.
    const char* presetKey = std::strcmp(encoderId, "obs_qsv11") == 0      ? "QSVPreset"
                            : std::strcmp(encoderId, "ffmpeg_nvenc") == 0 ? "NVENCPreset"
                                                                          : "Preset";
    const char* preset = profileString(profile, "SimpleOutput", presetKey);

    obs_data_set_string(video, "rate_control", "CBR");
    obs_data_set_int(video, "bitrate", videoBitrate);
    if (advanced) {
        obs_data_set_string(video, "preset", preset);
        obs_data_set_string(video, "x264opts", x264Settings);
    }
    obs_data_set_string(audio, "rate_control", "CBR");
    obs_data_set_int(audio, "bitrate", audioBitrate);

    // The service may change the values just set, for example lower a bitrate above its limit, so
    // it must come after them and before the encoders are updated.
    obs_service_apply_encoder_settings(mainWindow->GetStreamService(), video, audio);

    // Puts the user's bitrates back over the service's. With VBitrate 6000 and a service limit of
    // 3500, the call above leaves 3500; with UseAdvanced on and EnforceBitrate off it becomes 6000
    // again, and otherwise 3500 stays.
    if (advanced && !enforceBitrate) {
        obs_data_set_int(video, "bitrate", videoBitrate);
        obs_data_set_int(audio, "bitrate", audioBitrate);
    }

    preferNv12(streamVideoEncoder);
    obs_encoder_update(streamVideoEncoder, video);
    obs_encoder_update(streamAudioEncoder, audio);
}

// Runs only while nothing is active, because libobs doesn't let a running encoder change its video
// or audio source. Binding again at each start picks up the video and audio objects that are
// current then.
void SimpleOutput::prepare()
{
    ReapplySettings();
    obs_encoder_set_video(streamVideoEncoder, obs_get_video());
    obs_encoder_set_audio(streamAudioEncoder, obs_get_audio());

    if (!usesRecordingEncoders)
        return;
    if (losslessRecording) {
        // Raw video and audio go straight to the output, as lossless recording has no libobs
        // encoders.
        obs_output_set_media(fileOutput, obs_get_video(), obs_get_audio());
        return;
    }
    if (recordVideoEncoder)
        obs_encoder_set_video(recordVideoEncoder, obs_get_video());
    obs_encoder_set_audio(recordAudioEncoder, obs_get_audio());
}

bool SimpleOutput::BeginStream(obs_service_t* service)
{
    // The order matters: a running stream is refused at once, without spending the wind-down time
    // on it.
    if (refuseRestart() || !waitForWindDown())
        return false;
    // With something still active, such as a recording on shared encoders, prepare is skipped as a
    // whole, and the encoders keep their present settings and sources.
    if (!Active())
        prepare();
    obs_output_set_video_encoder(streamOutput, streamVideoEncoder);
    obs_output_set_audio_encoder(streamOutput, streamAudioEncoder, 0);
    return startStreamOutput(service);
}

// ---------------------------------------------------------------------------

AdvancedOutput::AdvancedOutput(EngineHost* window) : BasicOutputHandler(window)
{
    config_t* profile = mainWindow->GetProfileConfig();

    const char* recType = profileString(profile, "AdvOut", "RecType");
    const char* streamEncoder = profileString(profile, "AdvOut", "Encoder");
    const char* recEncoder = profileString(profile, "AdvOut", "RecEncoder");
    // RecType and RecEncoder are compared without regard to case. A recording encoder of "none"
    // means that the recording takes the stream's encoder.
    ffmpegRecording = strcasecmp(recType, "FFmpeg") == 0;
    recordUsesStreamEncoder = strcasecmp(recEncoder, "none") == 0;

    // Either may be null when its file is missing or unreadable; the encoders are then created
    // with their defaults.
    OBSData streamSettings = loadProfileJson(mainWindow, "streamEncoder.json");
    OBSData recordSettings = loadProfileJson(mainWindow, "recordEncoder.json");

    streamOutput = createOutput("rtmp_output", "adv_stream", nullptr,
                                "Failed to create stream output (advanced output)");

    if (ffmpegRecording) {
        fileOutput = createOutput("ffmpeg_output", "adv_ffmpeg_output", nullptr,
                                  "Failed to create recording FFmpeg output (advanced output)");
    } else {
        fileOutput = createOutput("ffmpeg_muxer", "adv_file_output", nullptr,
                                  "Failed to create recording output (advanced output)");
        // recordVideoEncoder exists only for a muxer recording with an encoder of its own. prepare
        // tests the pointer, and ReapplySettings tests the same two flags.
        if (!recordUsesStreamEncoder)
            recordVideoEncoder = createVideoEncoder(recEncoder, "recording_h264", recordSettings,
                                                    "Failed to create recording h264 encoder (advanced output)");
    }

    streamVideoEncoder = createVideoEncoder(streamEncoder, "streaming_h264", streamSettings,
                                            "Failed to create streaming h264 encoder (advanced output)");

    // One encoder per track, each on its own mix. For i = 0 the key is "Track1Bitrate", the
    // encoder name "adv_aac0" and the mix 0: profile keys count from 1, the rest from 0.
    for (int i = 0; i < 4; ++i) {
        char bitrateKey[16];
        char name[16];
        std::snprintf(bitrateKey, sizeof(bitrateKey), "Track%dBitrate", i + 1);
        std::snprintf(name, sizeof(name), "adv_aac%d", i);
        const int bitrate = closestAacBitrate(static_cast<int>(config_get_uint(profile, "AdvOut", bitrateKey)));
        if (!createAudioEncoder(trackAudioEncoders[i], trackAudioEncoderIds[i], bitrate, name, i))
            throw "Failed to create audio encoder (advanced output)";
    }

    connectStreamSignals();
    connectFileSignals();
}

void AdvancedOutput::updateStreamSettings(obs_service_t* service)
{
    config_t* profile = mainWindow->GetProfileConfig();
    OBSData settings = loadProfileJson(mainWindow, "streamEncoder.json");
    // Without a settings file the encoder keeps its defaults, but the
    // service may still lower them.
    if (!settings) {
        OBSDataAutoRelease empty = obs_data_create();
        settings = empty.Get();
    }
    // Only the video settings are offered to the service here; updateAudioSettings handles audio.
    // The call must come before the update below, or the service's limits wouldn't reach the
    // encoder.
    if (config_get_bool(profile, "AdvOut", "ApplyServiceSettings"))
        obs_service_apply_encoder_settings(service, settings, nullptr);
    preferNv12(streamVideoEncoder);
    obs_encoder_update(streamVideoEncoder, settings);
}

void AdvancedOutput::updateAudioSettings(obs_service_t* service)
{
    config_t* profile = mainWindow->GetProfileConfig();
    const bool applyServiceSettings = config_get_bool(profile, "AdvOut", "ApplyServiceSettings");
    // Counts from 1, hence the comparison with i + 1 below.
    const int streamTrack = trackIndex(profile);

    for (int i = 0; i < 4; ++i) {
        char key[16];
        std::snprintf(key, sizeof(key), "Track%dBitrate", i + 1);
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_int(settings, "bitrate",
                         closestAacBitrate(static_cast<int>(config_get_uint(profile, "AdvOut", key))));

        std::snprintf(key, sizeof(key), "Track%dName", i + 1);
        std::string name = profileString(profile, "AdvOut", key);
        if (name.empty())
            name = "Track" + std::to_string(i + 1);

        // Only the track chosen for the stream is bound by the service's limits. With TrackIndex 2
        // that is i = 1; the other tracks keep the profile's bitrate.
        if (applyServiceSettings && streamTrack == i + 1)
            obs_service_apply_encoder_settings(service, nullptr, settings);

        obs_encoder_set_name(trackAudioEncoders[i], name.c_str());
        obs_encoder_update(trackAudioEncoders[i], settings);
    }
}

void AdvancedOutput::setupStreaming()
{
    config_t* profile = mainWindow->GetProfileConfig();
    uint32_t cx = 0, cy = 0;
    readScaledSize(config_get_bool(profile, "AdvOut", "Rescale"), config_get_string(profile, "AdvOut", "RescaleRes"),
                   cx, cy);

    // Also set when no scaling is wanted, since 0 × 0 removes a size left from an earlier start.
    obs_encoder_set_scaled_size(streamVideoEncoder, cx, cy);
    obs_encoder_set_video(streamVideoEncoder, obs_get_video());
    obs_output_set_video_encoder(streamOutput, streamVideoEncoder);

    if (config_get_bool(profile, "AdvOut", "Multitrack")) {
        // There are four track encoders; more tracks than that can't be fed.
        const uint64_t count = config_get_uint(profile, "AdvOut", "TrackCount");
        // Examples: 0 becomes 1, 3 stays 3 and 7 becomes 4.
        const size_t wanted = count < 1 ? 1 : count > 4 ? 4 : static_cast<size_t>(count);
        // FLV over RTMP has room for one audio stream: an output that can't
        // carry more streams the first track, and the window tells the host
        // (and the log) once.
        const bool multitrack = obs_output_get_flags(streamOutput) & OBS_OUTPUT_MULTI_TRACK;
        const size_t tracks = multitrack ? wanted : 1;
        if (tracks < wanted && !fewerTracksTold) {
            // Remembered for the life of this handler, so repeated starts don't repeat the
            // message. The call is queued explicitly, so the slot runs from the event loop and not
            // in the middle of this start.
            fewerTracksTold = true;
            QMetaObject::invokeMethod(mainWindow->streamingSlots(), "StreamAudioTracksLimited", Qt::QueuedConnection,
                                      Q_ARG(int, static_cast<int>(wanted)));
        }
        // The slots past the last track are set to null, so no encoder from an earlier start with
        // more tracks stays attached. Three wanted tracks on a single-track output give track 1 in
        // slot 0 and null in slots 1 to 3.
        for (size_t i = 0; i < 4; ++i)
            obs_output_set_audio_encoder(streamOutput, i < tracks ? trackAudioEncoders[i].Get() : nullptr, i);
    } else {
        // A single track goes into slot 0 whatever its number: TrackIndex 3 takes the encoder at
        // index 2.
        obs_output_set_audio_encoder(streamOutput, trackAudioEncoders[trackIndex(profile) - 1], 0);
    }
}

void AdvancedOutput::setupRecording()
{
    config_t* profile = mainWindow->GetProfileConfig();
    const char* path = profileString(profile, "AdvOut", "RecFilePath");
    const char* muxerSettings = profileString(profile, "AdvOut", "RecMuxerCustom");
    // A bit mask in which bit 0 stands for track 1. Bits above the fourth are ignored by the loop
    // below.
    const uint64_t tracks = config_get_uint(profile, "AdvOut", "RecTracks");

    if (recordUsesStreamEncoder) {
        // No size is set here: the shared encoder already has the stream's scaling, from
        // setupStreaming, which prepare runs first.
        obs_output_set_video_encoder(fileOutput, streamVideoEncoder);
    } else {
        uint32_t cx = 0, cy = 0;
        readScaledSize(config_get_bool(profile, "AdvOut", "RecRescale"),
                       config_get_string(profile, "AdvOut", "RecRescaleRes"), cx, cy);
        obs_encoder_set_scaled_size(recordVideoEncoder, cx, cy);
        obs_encoder_set_video(recordVideoEncoder, obs_get_video());
        obs_output_set_video_encoder(fileOutput, recordVideoEncoder);
    }

    size_t audioIndex = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The chosen tracks are packed into the output's slots without gaps. RecTracks 5 has bits
        // 0 and 2 set, so track 1 goes to slot 0 and track 3 to slot 1.
        if (tracks & (uint64_t(1) << i))
            obs_output_set_audio_encoder(fileOutput, trackAudioEncoders[i], audioIndex++);
    }

    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "path", path);
    obs_data_set_string(settings, "muxer_settings", muxerSettings);
    obs_output_update(fileOutput, settings);
}

void AdvancedOutput::setupFFmpeg()
{
    config_t* profile = mainWindow->GetProfileConfig();
    OBSDataAutoRelease settings = obs_data_create();

    // Pairs of profile key and output setting. A key missing from the profile is passed on as an
    // empty string.
    const struct {
        const char* key;
        const char* setting;
    } texts[] = {
        {"FFURL", "url"},
        {"FFFormat", "format_name"},
        {"FFFormatMimeType", "format_mime_type"},
        {"FFMCustom", "muxer_settings"},
        {"FFVEncoder", "video_encoder"},
        {"FFVCustom", "video_settings"},
        {"FFAEncoder", "audio_encoder"},
        {"FFACustom", "audio_settings"},
    };
    for (const auto& text : texts)
        obs_data_set_string(settings, text.setting, profileString(profile, "AdvOut", text.key));
    obs_data_set_int(settings, "video_bitrate", config_get_int(profile, "AdvOut", "FFVBitrate"));
    obs_data_set_int(settings, "video_encoder_id", config_get_int(profile, "AdvOut", "FFVEncoderId"));
    obs_data_set_int(settings, "audio_bitrate", config_get_int(profile, "AdvOut", "FFABitrate"));
    obs_data_set_int(settings, "audio_encoder_id", config_get_int(profile, "AdvOut", "FFAEncoderId"));

    int width = 0, height = 0;
    const char* rescaleRes = config_get_string(profile, "AdvOut", "FFRescaleRes");
    // The scale is set only as a complete pair. "1280x0" or "1280" leaves both settings out.
    if (config_get_bool(profile, "AdvOut", "FFRescale") && rescaleRes &&
        std::sscanf(rescaleRes, "%dx%d", &width, &height) == 2 && width != 0 && height != 0) {
        obs_data_set_int(settings, "scale_width", width);
        obs_data_set_int(settings, "scale_height", height);
    }

    const uint64_t track = config_get_uint(profile, "AdvOut", "FFAudioTrack");
    // The profile counts tracks from 1 and libobs mixes from 0: 2 gives mix 1. A value of 0 is
    // caught first, as subtracting from it would wrap round to a huge number.
    obs_output_set_mixer(fileOutput, track >= 1 ? static_cast<size_t>(track - 1) : 0);
    obs_output_set_media(fileOutput, obs_get_video(), obs_get_audio());
    obs_output_update(fileOutput, settings);
}

// Must not run while an output is active, which BeginStream checks. The recording is set up along
// with the stream, so that it can later start on encoders already bound.
void AdvancedOutput::prepare()
{
    obs_encoder_set_video(streamVideoEncoder, obs_get_video());
    if (recordVideoEncoder)
        obs_encoder_set_video(recordVideoEncoder, obs_get_video());
    for (OBSEncoder& track : trackAudioEncoders)
        obs_encoder_set_audio(track, obs_get_audio());

    setupStreaming();
    if (ffmpegRecording)
        setupFFmpeg();
    else
        setupRecording();
}

// Pushes the profile's current values into the existing encoders. The choice of encoders and
// outputs was made in the constructor, so changes to those need a new handler.
void AdvancedOutput::ReapplySettings()
{
    obs_service_t* service = mainWindow->GetStreamService();
    updateStreamSettings(service);
    if (!recordUsesStreamEncoder && !ffmpegRecording)
        obs_encoder_update(recordVideoEncoder, loadProfileJson(mainWindow, "recordEncoder.json"));
    updateAudioSettings(service);
}

bool AdvancedOutput::BeginStream(obs_service_t* service)
{
    if (refuseRestart() || !waitForWindDown())
        return false;
    // New settings on an encoder shared with a running muxer recording would change the file in
    // the middle, so the encoder keeps what it has.
    const bool recordingHoldsEncoder =
        recordUsesStreamEncoder && (ffmpegRecording || obs_output_active(fileOutput));
    if (!recordingHoldsEncoder)
        updateStreamSettings(service);
    updateAudioSettings(service);
    // Settings may be updated on running encoders, but attaching sources and encoders may not, so
    // that part is left out while something is active.
    if (!Active())
        prepare();
    return startStreamOutput(service);
}

// ---------------------------------------------------------------------------

SimpleOutput* newSimpleOutput(EngineHost* window)
{
    // The caller owns the returned object. A failed construction comes out as a thrown const
    // char*, never as a null pointer.
    return new SimpleOutput(window);
}

// Ownership and failure are as for newSimpleOutput. The window must outlive the handler, which
// keeps the pointer and uses it on each start.
AdvancedOutput* newAdvancedOutput(EngineHost* window)
{
    return new AdvancedOutput(window);
}
