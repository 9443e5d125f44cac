// ffmpeg_muxer: records the encoded stream to a file ("path"), in the
// container its extension names, with "muxer_settings" for the muxer.

#include "Guard.h"
#include "encoded-output.h"

#include <obs-module.h>

#include <string>

namespace {

using quorvel::obs::EncodedOutput;
using quorvel::obs::guarded;

const char* muxer_name(void*)
{
    return obs_module_text("FFmpegMuxer");
}

// The object made here is the data pointer that libobs passes to the callbacks below, until
// muxer_destroy deletes it.
void* muxer_create(obs_data_t*, obs_output_t* output)
{
    return guarded("ffmpeg_muxer create", [&]() -> void* { return new EncodedOutput(output); });
}

void muxer_destroy(void* data)
{
    guarded("ffmpeg_muxer destroy", [&] { delete static_cast<EncodedOutput*>(data); });
}

bool muxer_start(void* data)
{
    auto* recording = static_cast<EncodedOutput*>(data);
    return guarded("ffmpeg_muxer start", [&] {
        // The call hands out a reference of its own, so it is released before the early return for
        // an empty path.
        obs_data_t* settings = obs_output_get_settings(recording->output());
        quorvel::obs::OutputTarget target;
        target.url = obs_data_get_string(settings, "path");
        target.muxer_settings = obs_data_get_string(settings, "muxer_settings");
        obs_data_release(settings);
        if (target.url.empty()) {
            blog(LOG_WARNING, "[ffmpeg_muxer '%s'] no file to record to", obs_output_get_name(recording->output()));
            return false;
        }
        target.log_target = target.url;
        // A file that will not open is reported as a bad path, so the user can pick another one; a
        // failure during writing gets the general error code.
        target.open_failure_code = OBS_OUTPUT_BAD_PATH;
        target.write_failure_code = OBS_OUTPUT_ERROR;
        // Goes together with OBS_OUTPUT_MULTI_TRACK in the registration, which lets libobs assign
        // several audio encoders to this output.
        target.multitrack_audio = true;
        return recording->start(std::move(target));
    });
}

// The stop time goes on unchanged; what to do with packets before it is left to EncodedOutput.
void muxer_stop(void* data, uint64_t ts)
{
    guarded("ffmpeg_muxer stop", [&] { static_cast<EncodedOutput*>(data)->stop(ts); });
}

void muxer_packet(void* data, encoder_packet* packet)
{
    guarded("ffmpeg_muxer packet", [&] { static_cast<EncodedOutput*>(data)->packet(packet); });
}

uint64_t muxer_total_bytes(void* data)
{
    return static_cast<EncodedOutput*>(data)->total_bytes();
}

obs_properties_t* muxer_properties(void*)
{
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_path(props, "path", obs_module_text("FilePath"), OBS_PATH_FILE_SAVE, nullptr, nullptr);
    obs_properties_add_text(props, "muxer_settings", obs_module_text("MuxerSettings"), OBS_TEXT_DEFAULT);
    return props;
}

} // namespace

void register_ffmpeg_muxer()
{
    obs_output_info info = {};
    info.id = "ffmpeg_muxer";
    // With OBS_OUTPUT_ENCODED libobs runs the encoders itself and delivers finished packets to
    // encoded_packet, so no raw callbacks are set.
    info.flags = OBS_OUTPUT_AV | OBS_OUTPUT_ENCODED | OBS_OUTPUT_MULTI_TRACK;
    info.get_name = muxer_name;
    info.create = muxer_create;
    info.destroy = muxer_destroy;
    info.start = muxer_start;
    info.stop = muxer_stop;
    info.encoded_packet = muxer_packet;
    info.get_total_bytes = muxer_total_bytes;
    info.get_properties = muxer_properties;
    obs_register_output(&info);
}
