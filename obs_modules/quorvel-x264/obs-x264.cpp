// obs_x264: H.264 through libx264.
//
// Headers go out of band (extra data and SEI), packets are Annex B, as the
// outputs and libobs's own helpers expect of an H.264 encoder.

#include <obs-module.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <x264.h>
}

namespace {

// The same text is shown in the list and stored in the setting, and apply_rate_control compares
// against it, so an entry renamed only here would land in its CBR branch.
const char* const kRateControls[] = {"CBR", "ABR", "VBR", "CRF"};

// One instance per encoder: x264_create makes it, libobs hands it back to each callback as param,
// and x264_destroy frees it.
struct x264_encoder_data {
    obs_encoder_t* encoder = nullptr;
    x264_t* context = nullptr;
    // Kept after opening because x264_update changes its rate fields and passes the whole set back
    // to x264, and x264_encode reads the colour space and frame rate from it.
    x264_param_t params{};
    // The pixel layout x264 was opened with. x264_video_info reports it, and x264_encode derives
    // the number of planes from it.
    video_format format = VIDEO_FORMAT_NV12;

    std::mutex mutex; // guards context and params: libobs may update while it encodes
    // Holds the bytes of the latest packet; the packet handed to libobs only points in here, so
    // they last until the next picture that yields output.
    std::vector<uint8_t> packet;
    std::vector<uint8_t> extra_data;
    std::vector<uint8_t> sei;
};

// What a user typed into the settings, read once per create or update.
struct x264_settings {
    std::string rate_control;
    int bitrate = 0;
    bool use_bufsize = false;
    // In kilobits, and used only when use_bufsize is set; otherwise the bitrate stands in for it.
    int buffer_size = 0;
    int crf = 23;
    // Zero leaves the key frame interval that the preset chose.
    int keyint_sec = 0;
    std::string preset;
    std::string profile;
    std::string tune;
    std::string options;

    explicit x264_settings(obs_data_t* settings)
        : rate_control(obs_data_get_string(settings, "rate_control")),
          bitrate(static_cast<int>(obs_data_get_int(settings, "bitrate"))),
          use_bufsize(obs_data_get_bool(settings, "use_bufsize")),
          buffer_size(static_cast<int>(obs_data_get_int(settings, "buffer_size"))),
          crf(static_cast<int>(obs_data_get_int(settings, "crf"))),
          keyint_sec(static_cast<int>(obs_data_get_int(settings, "keyint_sec"))),
          preset(obs_data_get_string(settings, "preset")),
          profile(obs_data_get_string(settings, "profile")),
          tune(obs_data_get_string(settings, "tune")),
          options(obs_data_get_string(settings, "x264opts"))
    {
    }
};

const char* encoder_name(const x264_encoder_data* data)
{
    return obs_encoder_get_name(data->encoder);
}

// libx264 calls this with the p_log_private pointer that build_params set. Messages longer than
// 1023 characters are cut by vsnprintf.
void x264_log(void* param, int level, const char* format, va_list args)
{
    auto* data = static_cast<x264_encoder_data*>(param);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    const size_t length = std::strlen(text);
    // x264 ends its messages with a newline, which would leave blank lines in the log. The length
    // check keeps the index in range for an empty message.
    if (length > 0 && text[length - 1] == '\n')
        text[length - 1] = '\0';
    // x264 numbers its levels from severe to chatty, so anything at or below the error level
    // counts as an error.
    const int obs_level = level <= X264_LOG_ERROR ? LOG_ERROR : level == X264_LOG_WARNING ? LOG_WARNING : LOG_INFO;
    blog(obs_level, "[obs_x264 '%s'] libx264: %s", encoder_name(data), text);
}

bool format_supported(video_format format)
{
    return format == VIDEO_FORMAT_NV12 || format == VIDEO_FORMAT_I420 || format == VIDEO_FORMAT_I444;
}

// The default serves NV12, and nothing else reaches it, because build_params has already replaced
// unsupported formats by NV12.
int colorspace_of(video_format format)
{
    switch (format) {
    case VIDEO_FORMAT_I420:
        return X264_CSP_I420;
    case VIDEO_FORMAT_I444:
        return X264_CSP_I444;
    default:
        return X264_CSP_NV12;
    }
}

// Rate control and VBV: the part of the parameters that may change while
// live, so it is applied both at creation and on update.
void apply_rate_control(x264_param_t& params, const x264_settings& settings)
{
    const std::string& rc = settings.rate_control;
    // With no custom size the buffer equals the bitrate, which is one second of video: 2500 kbit/s
    // gives 2500 kbit.
    const int buffer = settings.use_bufsize ? settings.buffer_size : settings.bitrate;

    // The struct still holds values from the preset or an earlier call. Without this reset, going
    // from CBR to ABR would leave the old cap and filler in params.
    params.rc.i_vbv_max_bitrate = 0;
    params.rc.i_vbv_buffer_size = 0;
    params.rc.b_filler = 0;

    if (rc == "CRF" || rc == "VBR") {
        params.rc.i_rc_method = X264_RC_CRF;
        params.rc.f_rf_constant = static_cast<float>(settings.crf);
        if (rc == "VBR") { // quality-led, but capped at the bitrate
            params.rc.i_vbv_max_bitrate = settings.bitrate;
            params.rc.i_vbv_buffer_size = buffer;
        }
    } else {
        // x264 has no separate CBR method: it is ABR with the cap equal to the target. At 2500
        // without a custom buffer, target, cap and buffer are all 2500.
        params.rc.i_rc_method = X264_RC_ABR;
        params.rc.i_bitrate = settings.bitrate;
        if (rc != "ABR") { // CBR, and any unknown text: a stream wants a steady rate
            params.rc.i_vbv_max_bitrate = settings.bitrate;
            params.rc.i_vbv_buffer_size = buffer;
            // Filler keeps the rate up on still pictures. No NAL HRD
            // signalling: x264 refuses a new bitrate while live with it.
            params.rc.b_filler = 1;
        }
    }
}

// Reads options separated by white space, such as "ref=4 open-gop". A bad one is logged and passed
// over; the others still apply and creation goes on.
void apply_options(x264_encoder_data* data, const std::string& options)
{
    std::istringstream tokens(options);
    std::string token;
    while (tokens >> token) {
        const size_t equals = token.find('=');
        const std::string name = token.substr(0, equals);
        // "ref=4" splits into "ref" and "4". "open-gop" has no equals sign, so find gives npos,
        // the name is the whole token and the value becomes "1". Only the first equals sign
        // splits.
        const std::string value = equals == std::string::npos ? "1" : token.substr(equals + 1);
        const int result = x264_param_parse(&data->params, name.c_str(), value.c_str());
        if (result == X264_PARAM_BAD_NAME)
            blog(LOG_WARNING, "[obs_x264 '%s'] unknown x264 option '%s'", encoder_name(data), name.c_str());
        else if (result == X264_PARAM_BAD_VALUE)
            blog(LOG_WARNING, "[obs_x264 '%s'] bad value for x264 option '%s'", encoder_name(data), name.c_str());
    }
}

// Writes the colour description into the stream so that a player need not guess it. Any colour
// space other than 601 and sRGB is marked as BT.709; sRGB differs from that only in its transfer
// curve.
void apply_colour(x264_param_t& params, const video_output_info* info)
{
    int primaries = 1, transfer = 1, matrix = 1; // BT.709
    if (info->colorspace == VIDEO_CS_601)
        primaries = transfer = matrix = 6; // SMPTE 170M
    else if (info->colorspace == VIDEO_CS_SRGB)
        transfer = 13;
    params.vui.i_colorprim = primaries;
    params.vui.i_transfer = transfer;
    params.vui.i_colmatrix = matrix;
    params.vui.b_fullrange = info->range == VIDEO_RANGE_FULL;
}

// The order matters: the preset overwrites the whole struct, so it comes first; the fields from
// OBS follow; the typed options may then override them; the profile comes last to restrict the
// result. Only a refused profile returns false.
bool build_params(x264_encoder_data* data, obs_data_t* obs_settings)
{
    const x264_settings settings(obs_settings);
    const char* tune = settings.tune.empty() ? nullptr : settings.tune.c_str();
    if (x264_param_default_preset(&data->params, settings.preset.c_str(), tune) != 0) {
        blog(LOG_WARNING, "[obs_x264 '%s'] unknown preset '%s' or tune '%s', using defaults", encoder_name(data),
             settings.preset.c_str(), settings.tune.c_str());
        // Gives the struct a complete set of values to build on after the preset call failed.
        x264_param_default(&data->params);
    }

    video_t* video = obs_encoder_video(data->encoder);
    const video_output_info* info = video_output_get_info(video);
    // Another format, such as P010, becomes NV12 here; x264_video_info then asks libobs to deliver
    // frames in that layout.
    data->format = format_supported(info->format) ? info->format : VIDEO_FORMAT_NV12;

    x264_param_t& params = data->params;
    // The encoder's own size, which differs from the video output's when libobs scales for this
    // encoder.
    params.i_width = static_cast<int>(obs_encoder_get_width(data->encoder));
    params.i_height = static_cast<int>(obs_encoder_get_height(data->encoder));
    params.i_fps_num = info->fps_num;
    params.i_fps_den = info->fps_den;
    // The time base is the inverse of the frame rate, so one tick is one frame: 60000/1001 fps
    // gives ticks of 1001/60000 s. x264_encode stamps packets with the same pair.
    params.i_timebase_num = info->fps_den;
    params.i_timebase_den = info->fps_num;
    params.b_vfr_input = 0;
    params.b_repeat_headers = 0; // the headers travel as extra data
    params.b_annexb = 1;
    params.i_csp = colorspace_of(data->format);
    // Has to follow the preset call, which puts x264's own logger back.
    params.pf_log = x264_log;
    params.p_log_private = data;
    params.i_log_level = X264_LOG_WARNING;
    // Seconds become frames, rounded down: 2 s at 30000/1001 fps is 60000 / 1001 = 59 frames.
    if (settings.keyint_sec > 0)
        params.i_keyint_max = settings.keyint_sec * static_cast<int>(info->fps_num) / static_cast<int>(info->fps_den);
    apply_colour(params, info);
    apply_rate_control(params, settings);
    apply_options(data, settings.options);

    // Fails when the settings cannot fit the profile, for instance "baseline" with 4:4:4 pictures.
    // An empty profile sets no limit.
    if (!settings.profile.empty() && x264_param_apply_profile(&params, settings.profile.c_str()) != 0) {
        blog(LOG_WARNING, "[obs_x264 '%s'] profile '%s' refused", encoder_name(data), settings.profile.c_str());
        return false;
    }

    // The buffer size, key frame interval and picture size come from params, after the typed
    // options, so the log shows what x264 is given; without a cap the buffer reads 0 unless an
    // option set it.
    blog(LOG_INFO,
         "[obs_x264 '%s'] settings:\n\trate_control: %s\n\tbitrate:      %d\n\tbuffer size:  %d\n\tcrf:          %d\n"
         "\tkeyint:       %d\n\tpreset:       %s\n\tprofile:      %s\n\ttune:         %s\n\twidth:        %d\n"
         "\theight:       %d\n\tx264 options: %s",
         encoder_name(data), settings.rate_control.c_str(), settings.bitrate, params.rc.i_vbv_buffer_size, settings.crf,
         params.i_keyint_max, settings.preset.c_str(), settings.profile.c_str(), settings.tune.c_str(), params.i_width,
         params.i_height, settings.options.c_str());
    return true;
}

// Splits the stream headers: SPS and PPS are the extra data, x264's own SEI
// goes to get_sei_data.
bool load_headers(x264_encoder_data* data)
{
    // The NAL units belong to x264 and last only until the next call into it, hence the copies. As
    // b_repeat_headers is off, the stream itself does not carry SPS and PPS again.
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(data->context, &nals, &count) < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t>& target = nals[i].i_type == NAL_SEI ? data->sei : data->extra_data;
        target.insert(target.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    }
    // Without SPS and PPS no decoder can start, so that counts as failure; a missing SEI does not.
    return !data->extra_data.empty();
}

const char* x264_get_name(void*)
{
    return obs_module_text("X264");
}

// Also cleans up after a failed create, where context may still be null. The context closes first
// because x264 may log while closing, and x264_log reads data.
void x264_destroy(void* param)
{
    auto* data = static_cast<x264_encoder_data*>(param);
    if (data->context)
        x264_encoder_close(data->context);
    delete data;
}

// Returns null on failure, with everything made so far released. Exceptions stop here because the
// caller, libobs, is C code.
void* x264_create(obs_data_t* settings, obs_encoder_t* encoder)
{
    auto* data = new (std::nothrow) x264_encoder_data;
    if (!data)
        return nullptr;
    try {
        // Set before anything else, since the log messages look up the encoder's name through it.
        data->encoder = encoder;
        if (!build_params(data, settings)) {
            x264_destroy(data);
            return nullptr;
        }
        data->context = x264_encoder_open(&data->params);
        // The short circuit keeps load_headers from running without an open context.
        if (!data->context || !load_headers(data)) {
            blog(LOG_ERROR, "[obs_x264 '%s'] x264 could not be opened", encoder_name(data));
            x264_destroy(data);
            return nullptr;
        }
        return data;
    } catch (const std::exception& error) {
        blog(LOG_ERROR, "[obs_x264] create failed: %s", error.what());
        x264_destroy(data);
        return nullptr;
    }
}

// Changes the rate control of a running encoder. Preset, tune, profile, key frame interval and
// typed options are not applied again; they take effect when the encoder is next created.
bool x264_update(void* param, obs_data_t* obs_settings)
{
    auto* data = static_cast<x264_encoder_data*>(param);
    const x264_settings settings(obs_settings);
    // Taken before params is touched, so the change waits for a picture being encoded and the next
    // one waits for the change.
    std::lock_guard lock(data->mutex);
    apply_rate_control(data->params, settings);
    if (x264_encoder_reconfig(data->context, &data->params) != 0) {
        blog(LOG_WARNING, "[obs_x264 '%s'] new settings refused", encoder_name(data));
        return false;
    }
    blog(LOG_INFO, "[obs_x264 '%s'] bitrate now %d (%s)", encoder_name(data), settings.bitrate,
         settings.rate_control.c_str());
    return true;
}

// Feeds one picture and passes on what x264 gives back, which may belong to an earlier picture.
// Returning true with *received_packet false means that no packet is ready yet.
bool x264_encode(void* param, encoder_frame* frame, encoder_packet* packet, bool* received_packet)
{
    auto* data = static_cast<x264_encoder_data*>(param);
    *received_packet = false;

    x264_picture_t picture;
    x264_picture_init(&picture);
    picture.i_pts = frame->pts;
    picture.img.i_csp = data->params.i_csp;
    // NV12 has a luma plane and one plane of interleaved chroma; I420 and I444 have three separate
    // planes.
    picture.img.i_plane = data->format == VIDEO_FORMAT_NV12 ? 2 : 3;
    for (int plane = 0; plane < picture.img.i_plane; ++plane) {
        // Only pointers and strides are set; the pixels stay in libobs's frame.
        picture.img.plane[plane] = frame->data[plane];
        picture.img.i_stride[plane] = static_cast<int>(frame->linesize[plane]);
    }

    x264_picture_t encoded;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size;
    {
        std::lock_guard lock(data->mutex);
        size = x264_encoder_encode(data->context, &nals, &count, &picture, &encoded);
    }
    // A negative size is an error, zero means no output, and a positive one is the byte count of
    // all NAL units together.
    if (size < 0) {
        blog(LOG_ERROR, "[obs_x264 '%s'] encoding failed", encoder_name(data));
        // The output it feeds tells an encoder's failure by this.
        obs_encoder_set_last_error(data->encoder, "x264 could not encode the picture");
        return false;
    }
    // x264 is holding the picture back for lookahead or B-frames, which is normal at the start.
    if (size == 0)
        return true;

    // x264 lays the NAL units out back to back in one buffer.
    data->packet.assign(nals[0].p_payload, nals[0].p_payload + size);
    packet->data = data->packet.data();
    packet->size = data->packet.size();
    packet->type = OBS_ENCODER_VIDEO;
    // Taken from the encoded picture, not from frame, because of that delay. With B-frames the two
    // stamps differ, and the first dts can be negative.
    packet->pts = encoded.i_pts;
    packet->dts = encoded.i_dts;
    // Inverse of the frame rate: at 60/1 fps a tick is 1/60 s, so a pts of 120 lies at 2 s.
    packet->timebase_num = static_cast<int32_t>(data->params.i_fps_den);
    packet->timebase_den = static_cast<int32_t>(data->params.i_fps_num);
    packet->keyframe = encoded.b_keyframe != 0;
    *received_packet = true;
    return true;
}

// Lends the bytes without giving them away. They are filled during creation and not changed later,
// so the pointer holds until x264_destroy.
bool x264_extra_data(void* param, uint8_t** extra_data, size_t* size)
{
    auto* data = static_cast<x264_encoder_data*>(param);
    *extra_data = data->extra_data.data();
    *size = data->extra_data.size();
    return true;
}

bool x264_sei_data(void* param, uint8_t** sei, size_t* size)
{
    auto* data = static_cast<x264_encoder_data*>(param);
    if (data->sei.empty())
        return false;
    *sei = data->sei.data();
    *size = data->sei.size();
    return true;
}

// Overrides the format alone; the other fields keep what libobs put there.
void x264_video_info(void* param, video_scale_info* info)
{
    auto* data = static_cast<x264_encoder_data*>(param);
    info->format = data->format;
}

void x264_defaults(obs_data_t* settings)
{
    obs_data_set_default_string(settings, "rate_control", "CBR");
    obs_data_set_default_int(settings, "bitrate", 2500);
    obs_data_set_default_bool(settings, "use_bufsize", false);
    obs_data_set_default_int(settings, "buffer_size", 2500);
    obs_data_set_default_int(settings, "crf", 23);
    // Streams and recordings alike: a player joins or seeks at a key frame,
    // and x264's own interval (250 frames) keeps a viewer waiting for seconds.
    obs_data_set_default_int(settings, "keyint_sec", 2);
    obs_data_set_default_string(settings, "preset", "veryfast");
    obs_data_set_default_string(settings, "profile", "");
    obs_data_set_default_string(settings, "tune", "");
    obs_data_set_default_string(settings, "x264opts", "");
}

// The names end with a null pointer, as x264's own arrays do. The setting's key serves as the
// locale key of the label too.
void add_name_list(obs_properties_t* props, const char* name, const char* const* names, bool with_none)
{
    obs_property_t* list =
        obs_properties_add_list(props, name, obs_module_text(name), OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    // Stores an empty string, which build_params reads as no tune or no profile.
    if (with_none)
        obs_property_list_add_string(list, obs_module_text("None"), "");
    for (; *names; ++names)
        obs_property_list_add_string(list, *names, *names);
}

// The keys here must match those that x264_settings reads and x264_defaults fills.
obs_properties_t* x264_properties(void*)
{
    obs_properties_t* props = obs_properties_create();

    obs_property_t* rc = obs_properties_add_list(props, "rate_control", obs_module_text("RateControl"),
                                                 OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    for (const char* name : kRateControls)
        obs_property_list_add_string(rc, name, name);

    obs_property_t* bitrate = obs_properties_add_int(props, "bitrate", obs_module_text("Bitrate"), 50, 10000000, 50);
    obs_property_int_set_suffix(bitrate, " Kbps");
    obs_properties_add_bool(props, "use_bufsize", obs_module_text("CustomBufsize"));
    obs_property_t* buffer =
        obs_properties_add_int(props, "buffer_size", obs_module_text("BufferSize"), 0, 10000000, 1);
    obs_property_int_set_suffix(buffer, " Kb");
    obs_properties_add_int(props, "crf", "CRF", 0, 51, 1);
    obs_property_t* keyint =
        obs_properties_add_int(props, "keyint_sec", obs_module_text("KeyframeIntervalSec"), 0, 20, 1);
    obs_property_int_set_suffix(keyint, " s");

    static const char* const profiles[] = {"baseline", "main", "high", nullptr};
    add_name_list(props, "preset", x264_preset_names, false);
    add_name_list(props, "profile", profiles, true);
    add_name_list(props, "tune", x264_tune_names, true);
    obs_properties_add_text(props, "x264opts", obs_module_text("EncoderOptions"), OBS_TEXT_DEFAULT);
    return props;
}

} // namespace

void register_x264_encoder()
{
    obs_encoder_info info = {};
    info.id = "obs_x264";
    info.type = OBS_ENCODER_VIDEO;
    info.codec = "h264";
    info.get_name = x264_get_name;
    info.create = x264_create;
    info.destroy = x264_destroy;
    info.encode = x264_encode;
    info.update = x264_update;
    info.get_properties = x264_properties;
    info.get_defaults = x264_defaults;
    info.get_extra_data = x264_extra_data;
    info.get_sei_data = x264_sei_data;
    info.get_video_info = x264_video_info;
    // Tells libobs that the bitrate may change while encoding, which x264_update carries out.
    info.caps = OBS_ENCODER_CAP_DYN_BITRATE;
    obs_register_encoder(&info);
}
