// ffmpeg_output: records (or sends) libobs's raw picture and sound with
// libavcodec's own encoders, named by the settings ("video_encoder",
// "audio_encoder", or their codec ids), in the container "format_name"
// names or "url" implies.

#include "Guard.h"
#include "encoded-output.h"

#include <obs-module.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

using quorvel::obs::av_error_text;
using quorvel::obs::guarded;
using quorvel::obs::join_thread;
using quorvel::obs::parse_av_options;

// A copy of the settings of one session. The strings are copied out of obs_data, so the opener
// thread can use them after ffmpeg_output_start has released the settings. Bitrates are in kbit/s;
// a scale size of 0 or less keeps the size of libobs's video output.
struct ffmpeg_output_settings {
    std::string url;
    std::string format_name;
    std::string format_mime_type;
    std::string muxer_settings;
    int video_bitrate = 0;
    std::string video_encoder;
    int video_encoder_id = 0;
    std::string video_settings;
    int audio_bitrate = 0;
    std::string audio_encoder;
    int audio_encoder_id = 0;
    std::string audio_settings;
    int scale_width = 0;
    int scale_height = 0;

    explicit ffmpeg_output_settings(obs_data_t* settings)
        : url(obs_data_get_string(settings, "url")),
          format_name(obs_data_get_string(settings, "format_name")),
          format_mime_type(obs_data_get_string(settings, "format_mime_type")),
          muxer_settings(obs_data_get_string(settings, "muxer_settings")),
          video_bitrate(static_cast<int>(obs_data_get_int(settings, "video_bitrate"))),
          video_encoder(obs_data_get_string(settings, "video_encoder")),
          video_encoder_id(static_cast<int>(obs_data_get_int(settings, "video_encoder_id"))),
          video_settings(obs_data_get_string(settings, "video_settings")),
          audio_bitrate(static_cast<int>(obs_data_get_int(settings, "audio_bitrate"))),
          audio_encoder(obs_data_get_string(settings, "audio_encoder")),
          audio_encoder_id(static_cast<int>(obs_data_get_int(settings, "audio_encoder_id"))),
          audio_settings(obs_data_get_string(settings, "audio_settings")),
          scale_width(static_cast<int>(obs_data_get_int(settings, "scale_width"))),
          scale_height(static_cast<int>(obs_data_get_int(settings, "scale_height")))
    {
    }
};

// Pairs a libobs picture layout with the equal libavutil one. An encoder that takes one of these
// gets its frames copied without conversion.
struct PixelFormatPair {
    video_format obs;
    AVPixelFormat av;
};
const PixelFormatPair kPixelFormats[] = {
    {VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P}, {VIDEO_FORMAT_NV12, AV_PIX_FMT_NV12},
    {VIDEO_FORMAT_I444, AV_PIX_FMT_YUV444P}, {VIDEO_FORMAT_I422, AV_PIX_FMT_YUV422P},
    {VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA},    {VIDEO_FORMAT_RGBA, AV_PIX_FMT_RGBA},
};

// Pairs the sample formats in the same way. There is no resampler here, so open_audio refuses an
// encoder whose first format is not in the table.
struct SampleFormatPair {
    audio_format obs;
    AVSampleFormat av;
};
const SampleFormatPair kSampleFormats[] = {
    {AUDIO_FORMAT_U8BIT, AV_SAMPLE_FMT_U8},        {AUDIO_FORMAT_16BIT, AV_SAMPLE_FMT_S16},
    {AUDIO_FORMAT_32BIT, AV_SAMPLE_FMT_S32},       {AUDIO_FORMAT_FLOAT, AV_SAMPLE_FMT_FLT},
    {AUDIO_FORMAT_U8BIT_PLANAR, AV_SAMPLE_FMT_U8P}, {AUDIO_FORMAT_16BIT_PLANAR, AV_SAMPLE_FMT_S16P},
    {AUDIO_FORMAT_32BIT_PLANAR, AV_SAMPLE_FMT_S32P}, {AUDIO_FORMAT_FLOAT_PLANAR, AV_SAMPLE_FMT_FLTP},
};

// A given name decides alone: an unknown one returns null and does not fall through to the id.
// Without a name a positive id is used, and otherwise the container's default codec, so "" with id
// 0 on an H.264 container looks up an H.264 encoder.
const AVCodec* find_encoder(const std::string& name, int id, AVCodecID fallback)
{
    if (!name.empty())
        return avcodec_find_encoder_by_name(name.c_str());
    return avcodec_find_encoder(id > 0 ? static_cast<AVCodecID>(id) : fallback);
}

// The longest a graceful stop waits for libobs to deliver what it rendered
// before the stop.
constexpr auto kDrainLimit = std::chrono::seconds(10);

// Raised by the failure paths; the output turns it into its stop code.
struct output_failure {
    int code;
    std::string text;
};

// One output and its current session. ffmpeg_output_start launches opener, which runs open() and
// begins the capture; the video and audio callbacks then encode until a stop, and finish() flushes
// and closes. The codec, frame and muxer pointers are valid only between open() and close(), so
// the encode callbacks test context under their lock before using them. The atomics carry state
// between the libobs threads and the two threads owned here.
struct ffmpeg_output {
    obs_output_t* output = nullptr;
    std::thread opener; // opens (and connects) a session
    std::thread closer; // ends a session once the picture reached the stop time
    std::atomic<bool> capturing{false};
    std::atomic<uint64_t> stop_ts{0}; // ns; 0 while no stop is asked for
    std::mutex drain_mutex;
    std::condition_variable drained; // picture or sound reached stop_ts
    std::atomic<bool> video_done{false}; // a frame at or past stop_ts came
    std::atomic<bool> audio_done{false}; // sound at or past stop_ts came
    std::atomic<bool> abort{false};
    std::atomic<uint64_t> total_bytes{0};

    // libobs's video and audio threads encode side by side, each under its
    // own lock, so a slow picture encoder never holds up the sound; the
    // muxer is shared under a third. Opening and closing take all three.
    std::mutex video_mutex;
    std::mutex audio_mutex;
    std::mutex mux_mutex;
    AVFormatContext* context = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    AVFrame* video_frame = nullptr;
    AVFrame* audio_frame = nullptr;
    AVPacket* video_packet = nullptr;
    AVPacket* audio_packet = nullptr;
    SwsContext* scaler = nullptr;
    AVAudioFifo* fifo = nullptr;
    video_format source_format = VIDEO_FORMAT_I420;
    std::atomic<uint64_t> origin_ts{0}; // the first picture's or sound's time: pts 0 of both
    int64_t fifo_pts = 0; // pts of the first sample in the fifo
    bool audio_started = false;

    // Frees a session that may be only partly opened, since each call accepts null, and resets the
    // clock for the next one. stop_ts and total_bytes are left alone: ffmpeg_output_stop still
    // reads the first after the session has closed.
    void close()
    {
        sws_freeContext(scaler);
        scaler = nullptr;
        av_audio_fifo_free(fifo);
        fifo = nullptr;
        av_packet_free(&video_packet);
        av_packet_free(&audio_packet);
        av_frame_free(&video_frame);
        av_frame_free(&audio_frame);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        // avformat_free_context does not close the file, so pb goes first. Muxers flagged
        // AVFMT_NOFILE do their own input and output, and their pb is not ours to close.
        if (context) {
            if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
                avio_closep(&context->pb);
            avformat_free_context(context);
            context = nullptr;
        }
        // The streams were freed along with the context, so only the pointers need resetting.
        video_stream = audio_stream = nullptr;
        origin_ts = 0;
        fifo_pts = 0;
        audio_started = false;
    }

    // Empties the encoder into the muxer; the caller holds the lock of the codec it passes. The
    // loop ends when the encoder wants more input or has been flushed.
    void write_packets(AVCodecContext* codec, AVStream* stream, AVPacket* packet)
    {
        while (avcodec_receive_packet(codec, packet) == 0) {
            // The muxer may change a stream's time base while writing the header. With a codec at
            // 1/30 and a stream at 1/90000, pts 3 becomes 9000.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            std::lock_guard lock(mux_mutex);
            // The muxer takes over the packet's data and leaves the packet blank, so the same one
            // can be used in the next round.
            const int result = av_interleaved_write_frame(context, packet);
            if (result < 0)
                throw output_failure{OBS_OUTPUT_ERROR, av_error_text(result)};
            // A negative position is an error code and counts as 0 bytes.
            total_bytes = static_cast<uint64_t>(std::max<int64_t>(0, avio_tell(context->pb)));
        }
    }

    // Sets up the encoder, the frame it is fed from, an optional scaler and the stream. A throw
    // leaves the members set so far in place; the opener thread then has finish() release them.
    void open_video(const ffmpeg_output_settings& settings)
    {
        const AVCodec* codec = find_encoder(settings.video_encoder, settings.video_encoder_id,
                                            context->oformat->video_codec);
        if (!codec)
            throw output_failure{OBS_OUTPUT_UNSUPPORTED, "no such video encoder"};
        video = avcodec_alloc_context3(codec);
        if (!video)
            throw output_failure{OBS_OUTPUT_ERROR, "out of memory"};

        const video_output_info* info = video_output_get_info(obs_output_video(output));
        // The size is settled before libobs is asked for a conversion, so libobs does the scaling
        // and the frames arrive at the encoder's size.
        const int width = settings.scale_width > 0 ? settings.scale_width : static_cast<int>(info->width);
        const int height = settings.scale_height > 0 ? settings.scale_height : static_cast<int>(info->height);

        // Ask libobs for a layout the encoder takes as it is; otherwise
        // convert from I420 here.
        AVPixelFormat target = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
        source_format = VIDEO_FORMAT_I420;
        bool direct = false;
        // The outer loop follows the encoder's order of preference: one that lists YUV444P before
        // NV12 gets I444, although NV12 stands earlier in the table. If nothing matches, direct
        // stays false, target stays the encoder's first format and libobs delivers I420.
        for (const AVPixelFormat* format = codec->pix_fmts; format && *format != AV_PIX_FMT_NONE && !direct; ++format) {
            for (const PixelFormatPair& pair : kPixelFormats) {
                if (pair.av == *format) {
                    source_format = pair.obs;
                    target = *format;
                    direct = true;
                    break;
                }
            }
        }
        video_scale_info conversion = {};
        conversion.format = source_format;
        conversion.width = static_cast<uint32_t>(width);
        conversion.height = static_cast<uint32_t>(height);
        conversion.range = info->range;
        conversion.colorspace = info->colorspace;
        obs_output_set_video_conversion(output, &conversion);

        video->width = width;
        video->height = height;
        video->pix_fmt = target;
        // One tick is one frame: 30000/1001 frames per second give a time base of 1001/30000.
        video->time_base = AVRational{static_cast<int>(info->fps_den), static_cast<int>(info->fps_num)};
        video->framerate = AVRational{static_cast<int>(info->fps_num), static_cast<int>(info->fps_den)};
        // From kbit/s to bit/s, widened first so that a large setting cannot overflow an int.
        video->bit_rate = int64_t{settings.video_bitrate} * 1000;
        video->color_range = info->range == VIDEO_RANGE_FULL ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        // Some containers keep the codec headers once in the file header instead of in the stream.
        // The encoder must know this before it is opened.
        if (context->oformat->flags & AVFMT_GLOBALHEADER)
            video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = parse_av_options(settings.video_settings);
        const int result = avcodec_open2(video, codec, &options);
        // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed
        // whether or not the call succeeded.
        av_dict_free(&options);
        if (result < 0)
            throw output_failure{OBS_OUTPUT_UNSUPPORTED, "video encoder: " + av_error_text(result)};

        video_frame = av_frame_alloc();
        if (!video_frame)
            throw output_failure{OBS_OUTPUT_ERROR, "out of memory"};
        // av_frame_get_buffer sizes the planes from format, width and height, so these have to
        // come first.
        video_frame->format = target;
        video_frame->width = width;
        video_frame->height = height;
        if (av_frame_get_buffer(video_frame, 0) < 0)
            throw output_failure{OBS_OUTPUT_ERROR, "out of memory"};
        // Width and height are equal on both sides: the scaler only changes the pixel format.
        // encode_video takes a set scaler as the sign to convert.
        if (!direct) {
            scaler = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, target, SWS_BICUBIC, nullptr,
                                    nullptr, nullptr);
            if (!scaler)
                throw output_failure{OBS_OUTPUT_UNSUPPORTED, "no conversion to the video encoder's pixel format"};
        }

        video_stream = avformat_new_stream(context, nullptr);
        // Copies the opened encoder's parameters, including extra data that exists only after
        // avcodec_open2.
        if (!video_stream || avcodec_parameters_from_context(video_stream->codecpar, video) < 0)
            throw output_failure{OBS_OUTPUT_ERROR, "no video stream"};
        video_stream->time_base = video->time_base;
        video_stream->avg_frame_rate = video->framerate;
    }

    void open_audio(const ffmpeg_output_settings& settings)
    {
        const AVCodec* codec = find_encoder(settings.audio_encoder, settings.audio_encoder_id,
                                            context->oformat->audio_codec);
        if (!codec)
            throw output_failure{OBS_OUTPUT_UNSUPPORTED, "no such audio encoder"};
        audio = avcodec_alloc_context3(codec);
        if (!audio)
            throw output_failure{OBS_OUTPUT_ERROR, "out of memory"};

        audio_t* mix = obs_output_audio(output);
        // Takes the encoder's first format. The table loop below must find its libobs equal, so
        // that the samples arrive ready for the fifo.
        const AVSampleFormat wanted = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        audio_convert_info conversion = {};
        conversion.format = AUDIO_FORMAT_UNKNOWN;
        for (const SampleFormatPair& pair : kSampleFormats)
            if (pair.av == wanted)
                conversion.format = pair.obs;
        if (conversion.format == AUDIO_FORMAT_UNKNOWN)
            throw output_failure{OBS_OUTPUT_UNSUPPORTED, "the audio encoder's sample format is not offered"};
        // Rate and speaker layout are those of libobs's own mix, so only the sample format is
        // converted.
        conversion.samples_per_sec = audio_output_get_sample_rate(mix);
        conversion.speakers = audio_output_get_info(mix)->speakers;
        obs_output_set_audio_conversion(output, &conversion);

        audio->sample_fmt = wanted;
        audio->sample_rate = static_cast<int>(conversion.samples_per_sec);
        // One tick is one sample, which lets encode_audio advance the pts by sample counts.
        audio->time_base = AVRational{1, audio->sample_rate};
        audio->bit_rate = int64_t{settings.audio_bitrate} * 1000;
        av_channel_layout_default(&audio->ch_layout, static_cast<int>(audio_output_get_channels(mix)));
        if (context->oformat->flags & AVFMT_GLOBALHEADER)
            audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = parse_av_options(settings.audio_settings);
        const int result = avcodec_open2(audio, codec, &options);
        av_dict_free(&options);
        if (result < 0)
            throw output_failure{OBS_OUTPUT_UNSUPPORTED, "audio encoder: " + av_error_text(result)};

        // An encoder that takes frames of any size, such as PCM, reports 0 and gets 1024 samples
        // at a time. The fifo starts with room for four frames and grows when a write needs more.
        const int frame_size = audio->frame_size > 0 ? audio->frame_size : 1024;
        fifo = av_audio_fifo_alloc(audio->sample_fmt, audio->ch_layout.nb_channels, frame_size * 4);
        audio_frame = av_frame_alloc();
        if (!fifo || !audio_frame)
            throw output_failure{OBS_OUTPUT_ERROR, "out of memory"};
        audio_frame->format = audio->sample_fmt;
        audio_frame->nb_samples = frame_size;
        audio_frame->sample_rate = audio->sample_rate;
        av_channel_layout_copy(&audio_frame->ch_layout, &audio->ch_layout);
        if (av_frame_get_buffer(audio_frame, 0) < 0)
            throw output_failure{OBS_OUTPUT_ERROR, "out of memory"};

        audio_stream = avformat_new_stream(context, nullptr);
        if (!audio_stream || avcodec_parameters_from_context(audio_stream->codecpar, audio) < 0)
            throw output_failure{OBS_OUTPUT_ERROR, "no audio stream"};
        audio_stream->time_base = audio->time_base;
    }

    // Builds the session on the opener thread in a fixed order: muxer, encoders with their
    // streams, file or connection, header. The header describes the streams, so it has to come
    // last. Failures are thrown as output_failure with the stop code to report.
    void open(const ffmpeg_output_settings& settings)
    {
        // The encode callbacks each need one of these locks, so none of them sees a half-built
        // session. write_packets runs under one of them too, which keeps the muxer idle here as
        // well.
        std::scoped_lock lock(video_mutex, audio_mutex);
        const char* format = settings.format_name.empty() ? nullptr : settings.format_name.c_str();
        // With a null format name the container is guessed from the url, for example from a file's
        // extension.
        int result = avformat_alloc_output_context2(&context, nullptr, format, settings.url.c_str());
        if (result < 0 || !context)
            throw output_failure{OBS_OUTPUT_INVALID_STREAM, "no muxer: " + av_error_text(result)};
        // FFmpeg polls this during blocking input and output. Once abort is set, a connect or
        // write that hangs gives up, so a join on the opener need not wait for a network timeout.
        context->interrupt_callback.callback = [](void* self) {
            return static_cast<ffmpeg_output*>(self)->abort ? 1 : 0;
        };
        context->interrupt_callback.opaque = this;
        video_packet = av_packet_alloc();
        audio_packet = av_packet_alloc();
        if (!video_packet || !audio_packet)
            throw output_failure{OBS_OUTPUT_ERROR, "out of memory"};
        // A container without a default video codec gets no picture unless the settings name an
        // encoder. video then stays null, and encode_video and drain_complete allow for that.
        if (context->oformat->video_codec != AV_CODEC_ID_NONE || !settings.video_encoder.empty())
            open_video(settings);
        if (context->oformat->audio_codec != AV_CODEC_ID_NONE || !settings.audio_encoder.empty())
            open_audio(settings);

        if (!(context->oformat->flags & AVFMT_NOFILE)) {
            result = avio_open2(&context->pb, settings.url.c_str(), AVIO_FLAG_WRITE, &context->interrupt_callback,
                                nullptr);
            if (result < 0)
                throw output_failure{OBS_OUTPUT_BAD_PATH, av_error_text(result)};
        }
        AVDictionary* options = parse_av_options(settings.muxer_settings);
        // Tells an HTTP server what kind of data is being sent.
        if (!settings.format_mime_type.empty())
            av_dict_set(&options, "content_type", settings.format_mime_type.c_str(), 0);
        result = avformat_write_header(context, &options);
        av_dict_free(&options);
        if (result < 0)
            throw output_failure{OBS_OUTPUT_INVALID_STREAM, av_error_text(result)};
    }

    // libobs delivers what it rendered before a stop a little later; a
    // stop ends once both picture and sound reached its time.
    bool past_stop(uint64_t timestamp, std::atomic<bool>& done)
    {
        // Read once, so both tests use the same value even if a stop is asked for in between.
        const uint64_t stop = stop_ts;
        if (stop == 0 || timestamp < stop)
            return false;
        // exchange lets only the first late frame notify. The flag is set before the lock is
        // taken, so the closer either sees it in its check or is already waiting when the notify
        // comes.
        if (!done.exchange(true)) {
            std::lock_guard lock(drain_mutex);
            drained.notify_all();
        }
        return true;
    }

    // Nanoseconds since the session's first picture or sound.
    int64_t elapsed(uint64_t timestamp)
    {
        // The picture and sound threads may race here; only the exchange that finds 0 sets the
        // origin, and both measure from it. If sound set 5000 and a picture carries 4000, the
        // result is -1000, and the callers drop that frame.
        uint64_t origin = 0;
        origin_ts.compare_exchange_strong(origin, timestamp);
        return static_cast<int64_t>(timestamp - origin_ts.load());
    }

    // A kind without an encoder counts as done, so a session with sound alone does not wait for a
    // picture.
    bool drain_complete() const { return (video_done || !video) && (audio_done || !audio); }

    void encode_video(video_data* frame)
    {
        // past_stop comes first in the condition because it also marks the picture as done. The
        // frame must be writable because the encoder may still hold the previous one.
        if (past_stop(frame->timestamp, video_done) || !video || av_frame_make_writable(video_frame) < 0)
            return;
        const int64_t since_origin = elapsed(frame->timestamp);
        if (since_origin < 0)
            return;
        if (scaler) {
            sws_scale(scaler, frame->data, reinterpret_cast<const int*>(frame->linesize), 0, video->height,
                      video_frame->data, video_frame->linesize);
        } else {
            // libobs keeps line sizes as unsigned numbers and FFmpeg wants ints, so the four
            // planes are copied over.
            int linesizes[4];
            for (int plane = 0; plane < 4; ++plane)
                linesizes[plane] = static_cast<int>(frame->linesize[plane]);
            av_image_copy(video_frame->data, video_frame->linesize, const_cast<const uint8_t**>(frame->data),
                          linesizes, video->pix_fmt, video->width, video->height);
        }
        // Nanoseconds become frame ticks, rounded to the nearest: at 30 frames per second 33333333
        // ns gives pts 1. A skipped picture leaves a gap, so the picture stays in step with the
        // sound.
        video_frame->pts = av_rescale_q(since_origin, AVRational{1, 1000000000}, video->time_base);
        // write_packets empties the encoder after each accepted frame, so the next send finds
        // room.
        if (avcodec_send_frame(video, video_frame) == 0)
            write_packets(video, video_stream, video_packet);
    }

    void encode_audio(audio_data* frames)
    {
        if (past_stop(frames->timestamp, audio_done) || !audio)
            return;
        const int64_t since_origin = elapsed(frames->timestamp);
        if (since_origin < 0)
            return;
        // The sound starts where the clock says and then runs by its sample
        // count, which is exact.
        if (!audio_started) {
            // Sound that begins 20 ms after the origin starts at pts 960 at 48000 Hz.
            fifo_pts = av_rescale_q(since_origin, AVRational{1, 1000000000}, audio->time_base);
            audio_started = true;
        }
        const int frame_size = audio_frame->nb_samples;
        av_audio_fifo_write(fifo, reinterpret_cast<void**>(frames->data), static_cast<int>(frames->frames));
        // Incoming blocks need not match the encoder's frame size. With blocks of 1024 and frames
        // of 1152, the first block yields nothing, the second makes 2048 and yields one frame at
        // pts 0, and 896 samples wait for the next call with fifo_pts at 1152.
        while (av_audio_fifo_size(fifo) >= frame_size) {
            if (av_frame_make_writable(audio_frame) < 0)
                return;
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(audio_frame->data), frame_size);
            audio_frame->pts = fifo_pts;
            fifo_pts += frame_size;
            if (avcodec_send_frame(audio, audio_frame) == 0)
                write_packets(audio, audio_stream, audio_packet);
        }
    }

    // Flushes both encoders and closes the file.
    void finish()
    {
        // Waits for an encode call in progress and keeps new ones out; those find context null
        // afterwards. Calling this again is harmless for the same reason, as the test below
        // returns at once.
        std::scoped_lock lock(video_mutex, audio_mutex);
        if (!context)
            return;
        try {
            // A null frame puts the encoder into draining, and write_packets then collects the
            // delayed packets. This must come before the trailer, which ends the file.
            if (video && avcodec_send_frame(video, nullptr) == 0)
                write_packets(video, video_stream, video_packet);
            if (audio && avcodec_send_frame(audio, nullptr) == 0)
                write_packets(audio, audio_stream, audio_packet);
            av_write_trailer(context);
        } catch (const output_failure& failure) {
            blog(LOG_WARNING, "[ffmpeg_output '%s'] closing: %s", obs_output_get_name(output), failure.text.c_str());
        }
        close();
    }

    // Stops the encode callbacks and reports the failure to libobs. The session stays open after a
    // failed write; finish() closes it on a later stop, start or destroy.
    void fail(const output_failure& failure)
    {
        blog(LOG_WARNING, "[ffmpeg_output '%s'] %s", obs_output_get_name(output), failure.text.c_str());
        capturing = false;
        obs_output_set_last_error(output, failure.text.c_str());
        obs_output_signal_stop(output, failure.code);
    }
};

const char* ffmpeg_output_name(void*)
{
    return obs_module_text("FFmpegOutput");
}

void* ffmpeg_output_create(obs_data_t*, obs_output_t* output)
{
    return guarded("ffmpeg_output create", [&]() -> void* {
        auto* data = new ffmpeg_output;
        data->output = output;
        return data;
    });
}

// Joins both threads, the closer included. It must not be called with drain_mutex or a codec lock
// held, since those threads take them.
void join_opener(ffmpeg_output* data)
{
    join_thread(data->opener);
    join_thread(data->closer);
}

void ffmpeg_output_destroy(void* param)
{
    guarded("ffmpeg_output destroy", [&] {
        auto* data = static_cast<ffmpeg_output*>(param);
        // abort makes a pending connect give up so the join ends soon. It is cleared again before
        // finish(), because the interrupt callback would otherwise also cut off the last writes.
        data->abort = true;
        join_opener(data);
        data->abort = false;
        data->finish();
        delete data;
    });
}

bool ffmpeg_output_start(void* param)
{
    auto* data = static_cast<ffmpeg_output*>(param);
    return guarded("ffmpeg_output start", [&] {
        // The old threads must be joined before opener is assigned below: assigning to a
        // std::thread that is still joinable ends the process.
        join_opener(data);
        data->finish(); // what a failed session left open
        obs_data_t* obs_settings = obs_output_get_settings(data->output);
        ffmpeg_output_settings settings(obs_settings);
        obs_data_release(obs_settings);
        if (settings.url.empty()) {
            blog(LOG_WARNING, "[ffmpeg_output '%s'] no file or address to write to", obs_output_get_name(data->output));
            return false;
        }
        // Asked before the thread starts, so that a refusal by libobs is returned to the caller
        // directly.
        if (!obs_output_can_begin_data_capture(data->output, 0))
            return false;
        // The flags of the last session are cleared before the new thread starts. A leftover
        // stop_ts would make past_stop reject the new frames.
        data->abort = false;
        data->stop_ts = 0;
        data->video_done = false;
        data->audio_done = false;
        data->total_bytes = 0;
        // Opening may mean connecting: never on the caller's thread.
        data->opener = std::thread([data, settings] {
            try {
                data->open(settings);
                // Set before the capture begins, because encode_guarded drops frames while it is
                // false and the first ones may arrive at once.
                data->capturing = true;
                if (!obs_output_begin_data_capture(data->output, 0))
                    throw output_failure{OBS_OUTPUT_ERROR, "data capture could not begin"};
                blog(LOG_INFO, "[ffmpeg_output '%s'] writing to %s", obs_output_get_name(data->output),
                     quorvel::obs::host_of(settings.url).c_str());
            } catch (const output_failure& failure) {
                // Closes the session before reporting. With abort set, a stop or destroy is
                // already waiting for this thread, so no failure is signalled.
                data->finish();
                if (!data->abort)
                    data->fail(failure);
            } catch (const std::exception& error) {
                data->finish();
                if (!data->abort)
                    data->fail(output_failure{OBS_OUTPUT_ERROR, error.what()});
            }
        });
        return true;
    });
}

// Takes one of two ways. A stop with a time, during capture, hands the ending to closer and
// returns at once. Otherwise, for a time of 0, a session still opening or a second stop, it ends
// the session on the calling thread.
void ffmpeg_output_stop(void* param, uint64_t ts)
{
    guarded("ffmpeg_output stop", [&] {
        auto* data = static_cast<ffmpeg_output*>(param);
        if (ts != 0 && data->capturing && !data->closer.joinable()) {
            // Set before closer starts; from here on past_stop can mark picture and sound as done.
            data->stop_ts = ts;
            data->closer = std::thread([data] {
                // libobs may be seconds behind when busy.
                std::unique_lock lock(data->drain_mutex);
                // Returns early once both kinds have reached the stop time, and after kDrainLimit
                // in any case, so a stalled source cannot hold the stop up for good.
                data->drained.wait_for(lock, kDrainLimit, [data] { return data->drain_complete(); });
                lock.unlock();
                // New frames are turned away first, then the file is completed, and only then does
                // libobs hear that the capture is over.
                data->capturing = false;
                data->finish();
                obs_output_end_data_capture(data->output);
            });
            return;
        }
        data->abort = true; // cuts a connect short
        join_opener(data);
        // Needs the join above: closer has then run to its end and has already called
        // obs_output_end_data_capture, which should not be repeated here.
        if (!data->capturing && data->stop_ts != 0)
            return; // the drain above already ended the session
        data->capturing = false;
        data->abort = false; // but the file's end must still be written
        data->finish();
        obs_output_end_data_capture(data->output);
    });
}

template <typename Encode>
void encode_guarded(ffmpeg_output* data, std::mutex& mutex, Encode&& encode)
{
    // A cheap test without the lock. The session can still close between here and the lock, so
    // context is tested again under it.
    if (!data->capturing)
        return;
    try {
        // The lock lies inside the try block, so it is released before the handler calls fail()
        // and thereby libobs.
        std::lock_guard lock(mutex);
        if (data->context)
            encode();
    } catch (const output_failure& failure) {
        data->fail(failure);
    }
}

void ffmpeg_output_video(void* param, video_data* frame)
{
    auto* data = static_cast<ffmpeg_output*>(param);
    // Picture and sound pass their own mutex, so the two libobs threads wait for each other only
    // inside write_packets.
    guarded("ffmpeg_output video", [&] { encode_guarded(data, data->video_mutex, [&] { data->encode_video(frame); }); });
}

void ffmpeg_output_audio(void* param, audio_data* frames)
{
    auto* data = static_cast<ffmpeg_output*>(param);
    guarded("ffmpeg_output audio", [&] { encode_guarded(data, data->audio_mutex, [&] { data->encode_audio(frames); }); });
}

uint64_t ffmpeg_output_total_bytes(void* param)
{
    // An atomic read without a lock, so a slow write does not hold up a query. The value stays
    // after the session closes, until the next start resets it.
    return static_cast<ffmpeg_output*>(param)->total_bytes;
}

} // namespace

void register_ffmpeg_output()
{
    obs_output_info info = {};
    info.id = "ffmpeg_output";
    // Without OBS_OUTPUT_ENCODED libobs delivers raw frames to raw_video and raw_audio, in the
    // formats that open_video and open_audio asked for.
    info.flags = OBS_OUTPUT_AV;
    info.get_name = ffmpeg_output_name;
    info.create = ffmpeg_output_create;
    info.destroy = ffmpeg_output_destroy;
    info.start = ffmpeg_output_start;
    info.stop = ffmpeg_output_stop;
    info.raw_video = ffmpeg_output_video;
    info.raw_audio = ffmpeg_output_audio;
    info.get_total_bytes = ffmpeg_output_total_bytes;
    obs_register_output(&info);
}
