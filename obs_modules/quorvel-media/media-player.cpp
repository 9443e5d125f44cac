/*
 * Opens a media file, decodes it and passes pictures and sound to a libobs source when they are
 * due. Control calls take controlMutex_, join the old worker and then change the shared state or
 * start a new worker, so at most one worker runs per player. The worker keeps its decoding state
 * in a local Playback and reads packets in a loop, sending each decoded frame through a wait that
 * a stop request can interrupt. Pictures and sound share one clock, baseNs plus the time within
 * the pass, which moves on at each loop of the file.
 */
#include "media-player.h"

#include "Guard.h"

#include <media-io/video-io.h>
#include <util/platform.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel::media {
namespace {

struct FormatCloser {
    // The FFmpeg functions that take a pointer to a pointer null only this local copy; the
    // unique_ptr clears its own when it is reset or destroyed.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScaleFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ResampleFreer {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using Format = std::unique_ptr<AVFormatContext, FormatCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Picks the stream FFmpeg rates best for the type and opens a decoder for it. A null result means
// the file is played without that kind of stream, so a file with only sound or only pictures still
// works.
Codec openDecoder(AVFormatContext* format, AVMediaType type, int& streamIndex)
{
    const AVCodec* codec = nullptr;
    streamIndex = av_find_best_stream(format, type, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        return nullptr;
    Codec context(avcodec_alloc_context3(codec));
    if (!context ||
        avcodec_parameters_to_context(context.get(), format->streams[streamIndex]->codecpar) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0) {
        streamIndex = -1;
        return nullptr;
    }
    return context;
}

// One pass of decoding state for the worker thread.
struct Playback {
    Format format;
    Codec video, audio;
    int videoStream = -1, audioStream = -1;
    std::unique_ptr<SwsContext, ScaleFreer> scaler;
    // Pixel buffer for converted pictures, kept between frames so that its memory is reused.
    std::vector<uint8_t> converted;
    std::unique_ptr<SwrContext, ResampleFreer> resampler;
    // Input layout the resampler was built for; sendAudio builds a new one when a frame differs.
    int resamplerFormat = -1, resamplerRate = 0, resamplerChannels = 0;
    std::vector<float> samples[2];

    uint64_t baseNs = 0;    // wall time of the pass's first instant
    uint64_t passEndNs = 0; // end of the latest frame of this pass
};

// Time of a frame from the start of its stream, in nanoseconds. With a time base of 1/25, a start
// of 50 and a timestamp of 75, the 25 remaining ticks give 1,000,000,000. A missing timestamp or
// one before the start gives 0, which makes the frame due at the start of the pass.
uint64_t presentationNs(const AVFrame* frame, const AVStream* stream)
{
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = frame->pts;
    if (pts == AV_NOPTS_VALUE)
        return 0;
    if (stream->start_time != AV_NOPTS_VALUE)
        pts -= stream->start_time;
    return pts > 0 ? uint64_t(av_rescale_q(pts, stream->time_base, AVRational{1, 1000000000})) : 0;
}

} // namespace

MediaPlayer::MediaPlayer(obs_source_t* source)
    : source_(source)
{
}

MediaPlayer::~MediaPlayer()
{
    std::lock_guard<std::mutex> lock(controlMutex_);
    join();
}

// Ends the worker if there is one; the caller holds controlMutex_. stopping_ stays true
// afterwards, so playLocked has to clear it before starting the next worker.
void MediaPlayer::join()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        // Set under wakeMutex_ so the change cannot fall between the worker's check of stopping_
        // and its going to sleep, which would lose the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void MediaPlayer::play(const std::string& path, bool looping)
{
    std::lock_guard<std::mutex> lock(controlMutex_);
    playLocked(path, looping);
}

void MediaPlayer::playLocked(const std::string& path, bool looping)
{
    // The old worker must be gone before the fields below are reset, or it could still write its
    // own state and duration over them. restart passes path_ itself, which makes the assignment
    // below a harmless self-assignment.
    join();
    path_ = path;
    looping_ = looping;
    state_ = OBS_MEDIA_STATE_NONE;
    durationMs_ = 0;
    if (path_.empty()) {
        obs_source_output_video(source_, nullptr);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        // Cleared between the join and the new thread: earlier, the old worker could miss its
        // stop; later, the new one could see the old request and quit at once.
        stopping_ = false;
    }
    // The worker gets its own copies of the path and the loop flag, so it does not read path_ or
    // looping_.
    worker_ = std::thread([this, path = path_, looping] {
        obs::guarded("ffmpeg_source playback", [&] { run(path, looping); });
    });
}

void MediaPlayer::restart()
{
    std::lock_guard<std::mutex> lock(controlMutex_);
    playLocked(path_, looping_);
}

void MediaPlayer::stop()
{
    std::lock_guard<std::mutex> lock(controlMutex_);
    // Joined first so the worker cannot overwrite STOPPED with a state of its own. path_ and
    // looping_ are kept, which lets restart play the same file again.
    join();
    state_ = OBS_MEDIA_STATE_STOPPED;
    obs_source_output_video(source_, nullptr);
}

bool MediaPlayer::waitUntilNs(uint64_t when)
{
    std::unique_lock<std::mutex> lock(wakeMutex_);
    const uint64_t now = os_gettime_ns();
    // A time already past skips the sleep, so late frames go out at once and the unsigned
    // subtraction cannot wrap. Passing 0 therefore just asks whether a stop was requested.
    if (when > now)
        wake_.wait_for(lock, std::chrono::nanoseconds(when - now), [this] { return stopping_; });
    return !stopping_;
}

void MediaPlayer::run(std::string path, bool looping)
{
    const char* name = obs_source_get_name(source_);
    state_ = OBS_MEDIA_STATE_OPENING;

    Playback pb;
    AVFormatContext* opened = nullptr;
    int code = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
    // avformat_open_input leaves the pointer null on failure, so the owner then holds nothing to
    // close.
    pb.format.reset(opened);
    if (code >= 0)
        code = avformat_find_stream_info(pb.format.get(), nullptr);
    if (code >= 0) {
        pb.video = openDecoder(pb.format.get(), AVMEDIA_TYPE_VIDEO, pb.videoStream);
        pb.audio = openDecoder(pb.format.get(), AVMEDIA_TYPE_AUDIO, pb.audioStream);
    }
    if (code < 0 || (!pb.video && !pb.audio)) {
        blog(LOG_WARNING, "[ffmpeg_source '%s'] cannot play media file '%s': %s", name, path.c_str(),
             code < 0 ? errorText(code).c_str() : "no sound or picture in it");
        state_ = OBS_MEDIA_STATE_ERROR;
        obs_source_output_video(source_, nullptr);
        return;
    }
    // The duration is in units of AV_TIME_BASE, a million per second, so dividing by 1000 gives
    // milliseconds: 12,500,000 becomes 12,500. An unknown duration leaves the value at 0.
    if (pb.format->duration > 0)
        durationMs_ = pb.format->duration / (AV_TIME_BASE / 1000);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());

    // Waits until the picture is due, then passes it on, converting the pixels only when libobs is
    // not given the decoder's format directly.
    auto sendVideo = [&](AVFrame* f) {
        const AVStream* stream = pb.format->streams[pb.videoStream];
        const uint64_t at = presentationNs(f, stream);
        const int64_t duration = f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, stream->time_base, {1, 1000000000}) : 0;
        // Recorded before the wait, and as a maximum, because sound and pictures may end at
        // different times. A frame at 4.96 s that lasts 40 ms moves the end of the pass to 5 s.
        pb.passEndNs = std::max(pb.passEndNs, at + uint64_t(duration));
        if (!waitUntilNs(pb.baseNs + at))
            return;

        obs_source_frame out = {};
        out.width = uint32_t(f->width);
        out.height = uint32_t(f->height);
        // Same clock and base as the sound timestamps, which keeps the two in step.
        out.timestamp = pb.baseNs + at;
        const auto pixel = AVPixelFormat(f->format);
        if (pixel == AV_PIX_FMT_YUV420P || pixel == AV_PIX_FMT_YUVJ420P || pixel == AV_PIX_FMT_NV12) {
            out.format = pixel == AV_PIX_FMT_NV12 ? VIDEO_FORMAT_NV12 : VIDEO_FORMAT_I420;
            // NV12 has a luma plane and one interleaved chroma plane; I420 has three separate
            // planes.
            for (int plane = 0; plane < (pixel == AV_PIX_FMT_NV12 ? 2 : 3); ++plane) {
                out.data[plane] = f->data[plane];
                out.linesize[plane] = uint32_t(f->linesize[plane]);
            }
            out.full_range = pixel == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
            const video_colorspace space = f->colorspace == AVCOL_SPC_BT709 ? VIDEO_CS_709 : VIDEO_CS_601;
            video_format_get_parameters(space, out.full_range ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL,
                                        out.color_matrix, out.color_range_min, out.color_range_max);
        } else {
            // Everything else becomes BGRA, which libobs draws without a matrix.
            pb.scaler.reset(sws_getCachedContext(pb.scaler.release(), f->width, f->height, pixel, f->width,
                                                 f->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
            // release() gave the old context to sws_getCachedContext, which either returns it
            // again or frees it for a new one, so it is not freed twice. Without a context the
            // picture is skipped.
            if (!pb.scaler)
                return;
            // BGRA takes four bytes per pixel with no padding here: a 1920x1080 picture has rows
            // of 7680 bytes and needs 8,294,400 in all.
            const int linesize = f->width * 4;
            pb.converted.resize(size_t(linesize) * size_t(f->height));
            uint8_t* planes[4] = {pb.converted.data()};
            int linesizes[4] = {linesize};
            sws_scale(pb.scaler.get(), f->data, f->linesize, 0, f->height, planes, linesizes);
            out.format = VIDEO_FORMAT_BGRA;
            out.data[0] = pb.converted.data();
            out.linesize[0] = uint32_t(linesize);
        }
        obs_source_output_video(source_, &out);
    };

    auto sendAudio = [&](AVFrame* f) {
        const AVStream* stream = pb.format->streams[pb.audioStream];
        const uint64_t at = presentationNs(f, stream);
        // The check avoids a division by zero. 1024 samples at 48000 Hz last 21,333,333 ns, which
        // are added to the start of the frame.
        if (f->sample_rate > 0)
            pb.passEndNs = std::max<uint64_t>(pb.passEndNs, at + uint64_t(f->nb_samples) * 1000000000ULL / uint64_t(f->sample_rate));
        if (!waitUntilNs(pb.baseNs + at))
            return;

        // Sound with more than two channels is mixed down to stereo by the resampler; mono stays
        // mono.
        const int channels = std::min(f->ch_layout.nb_channels, 2);
        if (channels < 1 || f->sample_rate <= 0)
            return;
        // The input format can change in mid-stream, and a resampler built for another layout
        // would misread the samples.
        if (!pb.resampler || pb.resamplerFormat != f->format || pb.resamplerRate != f->sample_rate ||
            pb.resamplerChannels != f->ch_layout.nb_channels) {
            AVChannelLayout outLayout;
            av_channel_layout_default(&outLayout, channels);
            SwrContext* resampler = nullptr;
            // Input and output rates are the same, so this changes only the sample format, to
            // planar float, and the number of channels.
            if (swr_alloc_set_opts2(&resampler, &outLayout, AV_SAMPLE_FMT_FLTP, f->sample_rate, &f->ch_layout,
                                    AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
                swr_init(resampler) < 0) {
                swr_free(&resampler);
                return;
            }
            pb.resampler.reset(resampler);
            pb.resamplerFormat = f->format;
            pb.resamplerRate = f->sample_rate;
            pb.resamplerChannels = f->ch_layout.nb_channels;
        }
        // An upper bound that includes samples the resampler still holds; the real count is what
        // swr_convert returns.
        const int capacity = swr_get_out_samples(pb.resampler.get(), f->nb_samples);
        if (capacity <= 0)
            return;
        uint8_t* planes[2] = {};
        for (int c = 0; c < channels; ++c) {
            pb.samples[c].resize(size_t(capacity));
            planes[c] = reinterpret_cast<uint8_t*>(pb.samples[c].data());
        }
        const int produced = swr_convert(pb.resampler.get(), planes, capacity,
                                         const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (produced <= 0)
            return;

        obs_source_audio out = {};
        for (int c = 0; c < channels; ++c)
            out.data[c] = planes[c];
        out.frames = uint32_t(produced);
        out.speakers = channels == 2 ? SPEAKERS_STEREO : SPEAKERS_MONO;
        out.format = AUDIO_FORMAT_FLOAT_PLANAR;
        out.samples_per_sec = uint32_t(f->sample_rate);
        out.timestamp = pb.baseNs + at;
        obs_source_output_audio(source_, &out);
    };

    // One packet may yield no frame or several, so this takes frames until the decoder has none
    // ready. After a stop request each send returns without waiting, so the loop finishes quickly.
    auto drain = [&](AVCodecContext* codec, const std::function<void(AVFrame*)>& send) {
        while (avcodec_receive_frame(codec, frame.get()) == 0) {
            send(frame.get());
            av_frame_unref(frame.get());
        }
    };

    // Sends a packet to the decoder of its stream and ignores packets of other streams, such as
    // subtitles.
    auto decode = [&](AVPacket* p) {
        // A null packet flushes both decoders at the end of a pass.
        if (pb.video && (!p || p->stream_index == pb.videoStream)) {
            avcodec_send_packet(pb.video.get(), p);
            drain(pb.video.get(), sendVideo);
        }
        if (pb.audio && (!p || p->stream_index == pb.audioStream)) {
            avcodec_send_packet(pb.audio.get(), p);
            drain(pb.audio.get(), sendAudio);
        }
    };

    state_ = OBS_MEDIA_STATE_PLAYING;
    obs_source_media_started(source_);
    // Taken after the file is open, so the time spent opening does not make the first frames late.
    pb.baseNs = os_gettime_ns();
    while (waitUntilNs(0)) {
        const int read = av_read_frame(pb.format.get(), packet.get());
        // A negative result, whether end of file or read error, ends the pass.
        if (read >= 0) {
            decode(packet.get());
            av_packet_unref(packet.get());
            continue;
        }
        decode(nullptr);
        // A passEndNs of 0 means no frame moved the clock forward; looping then would spin without
        // ever waiting.
        if (!looping || pb.passEndNs == 0 || !waitUntilNs(0))
            break;
        // Next pass: from the start, continuing the clock where this one ended.
        av_seek_frame(pb.format.get(), -1, pb.format->start_time != AV_NOPTS_VALUE ? pb.format->start_time : 0,
                      AVSEEK_FLAG_BACKWARD);
        // The null packet put the decoders into draining mode, in which they accept no more
        // packets until they are flushed.
        if (pb.video)
            avcodec_flush_buffers(pb.video.get());
        if (pb.audio)
            avcodec_flush_buffers(pb.audio.get());
        // A pass that began at 100 s and ran for 5 s puts the next base at 105 s, however long the
        // seek took, so loops do not drift.
        pb.baseNs += pb.passEndNs;
        pb.passEndNs = 0;
    }
    if (!waitUntilNs(0))
        return; // stopped from outside; the stopper sets the state
    // Let the last picture stay for its own duration before it goes.
    waitUntilNs(pb.baseNs + pb.passEndNs);
    // If a stop cut the last wait short, play or stop is still blocked in join and sets its own
    // state after this one.
    state_ = OBS_MEDIA_STATE_ENDED;
    obs_source_output_video(source_, nullptr);
    obs_source_media_ended(source_);
}

} // namespace quorvel::media
