// ffmpeg_aac: AAC through libavcodec's native encoder.

#include "encoded-output.h"

#include <obs-module.h>

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace {

// The bitrates the program may ask for; the AAC bitrate map reads this list.
const int kBitrates[] = {64, 96, 128, 160, 192, 224, 256, 288, 320};

// The state of one encoder, built by aac_create and freed by aac_destroy. It owns context, frame,
// packet and packet_buffer, while encoder belongs to libobs. next_pts counts samples per channel,
// and packet_buffer is replaced only when a packet outgrows it.
struct aac_encoder_data {
    obs_encoder_t* encoder = nullptr;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int64_t next_pts = 0;
    uint8_t* packet_buffer = nullptr;
    size_t packet_buffer_size = 0;
};

const char* encoder_name(const aac_encoder_data* data)
{
    return obs_encoder_get_name(data->encoder);
}

// Also the encoder's last error, by which the output it feeds tells an
// encoder's failure from any other end.
void log_av_error(const aac_encoder_data* data, const char* what, int error)
{
    const std::string text = std::string(what) + ": " + quorvel::obs::av_error_text(error);
    blog(LOG_ERROR, "[ffmpeg_aac '%s'] %s", encoder_name(data), text.c_str());
    obs_encoder_set_last_error(data->encoder, text.c_str());
}

const char* aac_get_name(void*)
{
    return obs_module_text("FFmpegAAC");
}

// Also cleans up after open_codec failed half-way, so members may still be null; the FFmpeg free
// functions accept that.
void aac_destroy(void* param)
{
    auto* data = static_cast<aac_encoder_data*>(param);
    // The encoder still holds the last frames of a stream that ended; it
    // gives them up (unused) rather than complain that they were left.
    if (data->context && data->packet && avcodec_is_open(data->context) &&
        avcodec_send_frame(data->context, nullptr) >= 0) {
        while (avcodec_receive_packet(data->context, data->packet) >= 0)
            av_packet_unref(data->packet);
    }
    av_packet_free(&data->packet);
    av_frame_free(&data->frame);
    avcodec_free_context(&data->context);
    av_free(data->packet_buffer);
    delete data;
}

bool open_codec(aac_encoder_data* data, obs_data_t* settings)
{
    // Asking by name picks libavcodec's own encoder even when the library was built with another
    // one for AAC.
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) {
        blog(LOG_ERROR, "[ffmpeg_aac '%s'] libavcodec has no AAC encoder", encoder_name(data));
        return false;
    }
    data->context = avcodec_alloc_context3(codec);
    if (!data->context)
        return false;

    audio_t* audio = obs_encoder_audio(data->encoder);
    const int channels = static_cast<int>(audio_output_get_channels(audio));
    AVCodecContext* context = data->context;
    // The setting is in kbit/s and libavcodec wants bit/s: 128 becomes 128000.
    context->bit_rate = obs_data_get_int(settings, "bitrate") * 1000;
    context->sample_rate = static_cast<int>(audio_output_get_sample_rate(audio));
    // Planar float is also what aac_audio_info asks libobs for. aac_encode copies samples without
    // converting them, so the two must change together.
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // One tick is one sample, which lets next_pts serve as a plain sample count.
    context->time_base = AVRational{1, context->sample_rate};
    av_channel_layout_default(&context->ch_layout, channels);
    // Extra data (AudioSpecificConfig) instead of ADTS headers on each packet.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // frame_size and the extra data are filled in by this call, so the frame below can be sized
    // only after it.
    const int result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
        log_av_error(data, "opening the encoder failed", result);
        return false;
    }

    data->frame = av_frame_alloc();
    data->packet = av_packet_alloc();
    if (!data->frame || !data->packet)
        return false;
    // Format, sample count and channel layout must be set before av_frame_get_buffer, which works
    // out the buffer size from them.
    data->frame->format = context->sample_fmt;
    data->frame->nb_samples = context->frame_size;
    data->frame->sample_rate = context->sample_rate;
    av_channel_layout_copy(&data->frame->ch_layout, &context->ch_layout);
    if (av_frame_get_buffer(data->frame, 0) < 0)
        return false;

    blog(LOG_INFO, "[ffmpeg_aac '%s'] bitrate: %lld, channels: %d, sample rate: %d", encoder_name(data),
         static_cast<long long>(context->bit_rate / 1000), channels, context->sample_rate);
    return true;
}

void* aac_create(obs_data_t* settings, obs_encoder_t* encoder)
{
    auto* data = new (std::nothrow) aac_encoder_data;
    if (!data)
        return nullptr;
    data->encoder = encoder;
    // On failure aac_destroy frees whatever open_codec had already allocated, and libobs gets null
    // for a failed create.
    if (!open_codec(data, settings)) {
        aac_destroy(data);
        return nullptr;
    }
    return data;
}

bool aac_encode(void* param, encoder_frame* frame, encoder_packet* packet, bool* received_packet)
{
    auto* data = static_cast<aac_encoder_data*>(param);
    *received_packet = false;

    // The encoder may still hold a reference to the previous frame's buffer. This gives the frame
    // a buffer of its own before it is overwritten.
    int result = av_frame_make_writable(data->frame);
    if (result < 0) {
        log_av_error(data, "no frame buffer", result);
        return false;
    }
    const int channels = data->context->ch_layout.nb_channels;
    // With 1024 samples per frame each channel takes 4096 bytes. The input must hold that many,
    // which is why aac_frame_size reports the frame_size this frame was built with.
    const size_t bytes = static_cast<size_t>(data->frame->nb_samples) * sizeof(float);
    for (int channel = 0; channel < channels; ++channel)
        std::memcpy(data->frame->data[channel], frame->data[channel], bytes);
    // Timestamps come from the sample count and not from the input frame: 0, 1024, 2048 and so on
    // for frames of 1024.
    data->frame->pts = data->next_pts;
    data->next_pts += data->frame->nb_samples;

    result = avcodec_send_frame(data->context, data->frame);
    if (result < 0) {
        log_av_error(data, "encoding failed", result);
        return false;
    }
    // A call can hand libobs one packet at most, so a single receive follows each frame sent.
    result = avcodec_receive_packet(data->context, data->packet);
    if (result == AVERROR(EAGAIN))
        return true; // the encoder's look-ahead is still filling
    if (result < 0) {
        log_av_error(data, "encoding failed", result);
        return false;
    }

    // The packet stays valid until the next call, as libobs expects.
    if (data->packet_buffer_size < static_cast<size_t>(data->packet->size)) {
        // The old bytes are not needed any more, so freeing and allocating anew avoids the copy a
        // realloc would make.
        av_free(data->packet_buffer);
        data->packet_buffer_size = static_cast<size_t>(data->packet->size);
        data->packet_buffer = static_cast<uint8_t*>(av_malloc(data->packet_buffer_size));
        if (!data->packet_buffer) {
            // With the size back at 0 the next call allocates again instead of copying into a null
            // buffer.
            data->packet_buffer_size = 0;
            av_packet_unref(data->packet);
            return false;
        }
    }
    std::memcpy(data->packet_buffer, data->packet->data, static_cast<size_t>(data->packet->size));
    packet->data = data->packet_buffer;
    packet->size = static_cast<size_t>(data->packet->size);
    packet->pts = data->packet->pts;
    // Audio packets are not reordered, so decoding and presentation times are the same.
    packet->dts = data->packet->pts;
    packet->timebase_num = 1;
    packet->timebase_den = data->context->sample_rate;
    packet->type = OBS_ENCODER_AUDIO;
    packet->keyframe = true;
    av_packet_unref(data->packet);
    *received_packet = true;
    return true;
}

// Lends out the codec context's own buffer: the caller must not free it, and it lasts only until
// aac_destroy. False means that there is no extra data.
bool aac_extra_data(void* param, uint8_t** extra_data, size_t* size)
{
    auto* data = static_cast<aac_encoder_data*>(param);
    *extra_data = data->context->extradata;
    *size = static_cast<size_t>(data->context->extradata_size);
    return data->context->extradata_size > 0;
}

void aac_audio_info(void*, audio_convert_info* info)
{
    info->format = AUDIO_FORMAT_FLOAT_PLANAR;
}

size_t aac_frame_size(void* param)
{
    return static_cast<size_t>(static_cast<aac_encoder_data*>(param)->context->frame_size);
}

void aac_defaults(obs_data_t* settings)
{
    // In kbit/s, and one of kBitrates, so the list in aac_properties has an entry for it.
    obs_data_set_default_int(settings, "bitrate", 128);
}

obs_properties_t* aac_properties(void*)
{
    obs_properties_t* props = obs_properties_create();
    obs_property_t* list = obs_properties_add_list(props, "bitrate", obs_module_text("Bitrate"), OBS_COMBO_TYPE_LIST,
                                                   OBS_COMBO_FORMAT_INT);
    for (const int bitrate : kBitrates)
        obs_property_list_add_int(list, std::to_string(bitrate).c_str(), bitrate);
    return props;
}

} // namespace

void register_aac_encoder()
{
    // libobs copies the struct on registration, so a local one is enough. The callbacks share the
    // pointer that aac_create returns.
    obs_encoder_info info = {};
    info.id = "ffmpeg_aac";
    info.type = OBS_ENCODER_AUDIO;
    info.codec = "AAC";
    info.get_name = aac_get_name;
    info.create = aac_create;
    info.destroy = aac_destroy;
    info.encode = aac_encode;
    info.get_frame_size = aac_frame_size;
    info.get_defaults = aac_defaults;
    info.get_properties = aac_properties;
    info.get_extra_data = aac_extra_data;
    info.get_audio_info = aac_audio_info;
    obs_register_encoder(&info);
}
