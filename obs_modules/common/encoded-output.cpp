#include "encoded-output.h"
#include "OutputEncoders.h"

#include <util/platform.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <sstream>
#include <strings.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace quorvel::obs {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);
// A graceful stop waits for the packets libobs still owes (a busy encoder
// may be seconds behind) for as long as they keep coming.
constexpr uint64_t kDrainIdleNs = 3'000'000'000ULL;
// How long a reconnect waits for libobs to finish ending the last session.
constexpr auto kPrepareLimit = std::chrono::seconds(10);

// An encoder that fails leaves its last error, and libobs then stops the
// outputs it feeds by force, as if asked to: the error tells the two apart.
std::string encoder_failure(obs_output_t* output)
{
    std::string failure;
    forEachOutputEncoder(output, [&](obs_encoder_t* encoder) {
        const char* error = obs_encoder_get_last_error(encoder);
        if (failure.empty() && error && *error)
            failure = std::string("encoder '") + obs_encoder_get_name(encoder) + "' failed: " + error;
    });
    return failure;
}

bool failed_encoder_active(obs_output_t* output)
{
    return anyOutputEncoder(output, [](obs_encoder_t* encoder) {
        const char* error = obs_encoder_get_last_error(encoder);
        return error && *error && obs_encoder_active(encoder);
    });
}

bool copy_extra_data(AVCodecParameters* codecpar, obs_encoder_t* encoder)
{
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!obs_encoder_get_extra_data(encoder, &data, &size) || size == 0)
        return true; // not every codec has out-of-band headers
    codecpar->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!codecpar->extradata)
        return false;
    std::memcpy(codecpar->extradata, data, size);
    codecpar->extradata_size = static_cast<int>(size);
    return true;
}

AVCodecID codec_id_of(obs_encoder_t* encoder)
{
    const char* codec = obs_encoder_get_codec(encoder);
    if (!codec)
        return AV_CODEC_ID_NONE;
    if (strcasecmp(codec, "h264") == 0)
        return AV_CODEC_ID_H264;
    if (strcasecmp(codec, "aac") == 0)
        return AV_CODEC_ID_AAC;
    return AV_CODEC_ID_NONE;
}

int64_t encoder_bitrate(obs_encoder_t* encoder)
{
    obs_data_t* settings = obs_encoder_get_settings(encoder);
    const int64_t kbps = obs_data_get_int(settings, "bitrate");
    obs_data_release(settings);
    return kbps * 1000;
}

} // namespace

std::string av_error_text(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

AVDictionary* parse_av_options(const std::string& text)
{
    AVDictionary* options = nullptr;
    std::istringstream tokens(text);
    std::string token;
    while (tokens >> token) {
        const size_t equals = token.find('=');
        if (equals != std::string::npos && equals > 0)
            av_dict_set(&options, token.substr(0, equals).c_str(), token.substr(equals + 1).c_str(), 0);
    }
    return options;
}

void join_thread(std::thread& thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void route_ffmpeg_log()
{
    av_log_set_callback([](void* context, int level, const char* format, va_list args) {
        if (level > av_log_get_level() || level > AV_LOG_INFO)
            return;
        char line[1024];
        int prefix = 1;
        av_log_format_line2(context, level, format, args, line, sizeof line, &prefix);
        const size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n')
            line[length - 1] = '\0';
        // Our outputs report FFmpeg's failures in their own words; its own
        // lines are detail.
        const int obs_level = level <= AV_LOG_ERROR ? LOG_WARNING : level <= AV_LOG_WARNING ? LOG_INFO : LOG_DEBUG;
        blog(obs_level, "[FFmpeg] %s", line);
    });
}

std::string host_of(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url.substr(0, url.find('/'));
    const size_t path = url.find('/', scheme + 3);
    std::string host = url.substr(0, path);
    // No user name or password either.
    const size_t at = host.rfind('@');
    if (at != std::string::npos && at > scheme)
        host.erase(scheme + 3, at - scheme - 2);
    return host;
}

// One connection or file: the muxer and the map from libobs's tracks to
// its streams. Lives on the worker thread only.
struct EncodedOutput::Session {
    AVFormatContext* context = nullptr;
    AVStream* video = nullptr;
    AVStream* audio[MAX_AUDIO_MIXES] = {};
    bool header_written = false;

    ~Session()
    {
        if (!context)
            return;
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }

    bool add_video(obs_encoder_t* encoder)
    {
        video = avformat_new_stream(context, nullptr);
        if (!video)
            return false;
        const video_output_info* info = video_output_get_info(obs_encoder_video(encoder));
        AVCodecParameters* codecpar = video->codecpar;
        codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        codecpar->codec_id = codec_id_of(encoder);
        codecpar->width = static_cast<int>(obs_encoder_get_width(encoder));
        codecpar->height = static_cast<int>(obs_encoder_get_height(encoder));
        codecpar->bit_rate = encoder_bitrate(encoder);
        video->avg_frame_rate = AVRational{static_cast<int>(info->fps_num), static_cast<int>(info->fps_den)};
        video->r_frame_rate = video->avg_frame_rate;
        video->time_base = AVRational{static_cast<int>(info->fps_den), static_cast<int>(info->fps_num)};
        return codecpar->codec_id != AV_CODEC_ID_NONE && copy_extra_data(codecpar, encoder);
    }

    bool add_audio(size_t track, obs_encoder_t* encoder)
    {
        AVStream* stream = avformat_new_stream(context, nullptr);
        if (!stream)
            return false;
        audio[track] = stream;
        AVCodecParameters* codecpar = stream->codecpar;
        codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        codecpar->codec_id = codec_id_of(encoder);
        codecpar->sample_rate = static_cast<int>(obs_encoder_get_sample_rate(encoder));
        codecpar->frame_size = static_cast<int>(obs_encoder_get_frame_size(encoder));
        codecpar->bit_rate = encoder_bitrate(encoder);
        av_channel_layout_default(&codecpar->ch_layout,
                                  static_cast<int>(audio_output_get_channels(obs_encoder_audio(encoder))));
        stream->time_base = AVRational{1, codecpar->sample_rate};
        return codecpar->codec_id != AV_CODEC_ID_NONE && copy_extra_data(codecpar, encoder);
    }

    AVStream* stream_for(const encoder_packet& packet) const
    {
        if (packet.type == OBS_ENCODER_VIDEO)
            return video;
        return packet.track_idx < MAX_AUDIO_MIXES ? audio[packet.track_idx] : nullptr;
    }
};

EncodedOutput::EncodedOutput(obs_output_t* output) : output_(output)
{
    finished_ = true;
}

EncodedOutput::~EncodedOutput()
{
    abort_ = true;
    wake_.notify_all();
    join_thread(worker_);
    clear_queue();
}

void EncodedOutput::clear_queue()
{
    std::lock_guard lock(mutex_);
    for (encoder_packet& packet : queue_)
        obs_encoder_packet_release(&packet);
    queue_.clear();
}

bool EncodedOutput::finish_once()
{
    return !finished_.exchange(true);
}

bool EncodedOutput::interrupted() const
{
    // A forced stop cuts connecting and sending short, but the end of a
    // recording is still written (within the time limit, if any).
    if (abort_ && !finishing_)
        return true;
    const int64_t deadline = deadline_ns_;
    return deadline != 0 && static_cast<int64_t>(os_gettime_ns()) > deadline;
}

bool EncodedOutput::start(OutputTarget target)
{
    try {
        join_thread(worker_);
        // On a reconnect libobs may still be winding the last session down
        // on a thread of its own; the worker waits for that. A first start
        // checks at once, so a refusal reaches the caller.
        const bool reconnecting = obs_output_reconnecting(output_);
        if (!reconnecting && !prepare_capture())
            return false;

        clear_queue();
        forEachOutputEncoder(output_, [](obs_encoder_t* encoder) { obs_encoder_set_last_error(encoder, nullptr); });
        {
            std::lock_guard lock(mutex_);
            stop_requested_ = false;
            stop_ts_ = 0;
            encode_error_ = false;
            waiting_for_keyframe_ = false;
        }
        abort_ = false;
        finishing_ = false;
        capturing_ = false;
        finished_ = false;
        total_bytes_ = 0;
        dropped_frames_ = 0;
        connect_time_ms_ = 0;
        drop_threshold_ms_ = target.drop_threshold_ms;
        worker_ = std::thread(&EncodedOutput::run, this, std::move(target), reconnecting);
        return true;
    } catch (const std::exception& error) {
        blog(LOG_ERROR, "[%s] could not start: %s", obs_output_get_name(output_), error.what());
        finished_ = true;
        return false;
    }
}

void EncodedOutput::stop(uint64_t ts)
{
    if (ts != 0 && capturing_) {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
        stop_ts_ = ts;
        wake_.notify_all();
        return;
    }
    // A forced stop, or a session still connecting: leave at once.
    abort_ = true;
    wake_.notify_all();
    join_thread(worker_);
    clear_queue();
    // libobs waits for the end of every stop it asks for before it lets the
    // output go, also where no session runs: an output that lost its
    // connection and waits to reconnect, one whose session ended already,
    // or one that never started (a failed encoder stops every output it
    // feeds, an idle recording too).
    const bool first = finish_once();
    const std::string failure = first ? encoder_failure(output_) : std::string();
    if (failure.empty()) {
        obs_output_end_data_capture(output_);
        return;
    }
    blog(LOG_WARNING, "[%s] %s", obs_output_get_name(output_), failure.c_str());
    obs_output_set_last_error(output_, failure.c_str());
    // libobs stops us from the failed encoder's own thread and disconnects
    // that encoder from the video right after we return. Ending the capture
    // before then stops the encoder a second time, and libobs's count of
    // raw-video consumers falls one short for good: every later stream of
    // this engine would get no pictures. So the end waits for the encoder.
    const auto end = [this] {
        if (!waitUntil([&] { return !failed_encoder_active(output_); }, kPrepareLimit))
            blog(LOG_WARNING, "[%s] the failed encoder was not let go", obs_output_get_name(output_));
        obs_output_signal_stop(output_, OBS_OUTPUT_ENCODE_ERROR);
    };
    try {
        worker_ = std::thread(end);
    } catch (const std::exception& error) {
        blog(LOG_ERROR, "[%s] could not wait for the failed encoder: %s", obs_output_get_name(output_), error.what());
        obs_output_signal_stop(output_, OBS_OUTPUT_ENCODE_ERROR);
    }
}

void EncodedOutput::packet(encoder_packet* packet)
{
    std::lock_guard lock(mutex_);
    if (!packet) { // libobs's word for a failed encoder
        encode_error_ = true;
        wake_.notify_all();
        return;
    }
    if (!capturing_)
        return;
    if (packet->type == OBS_ENCODER_VIDEO && drop_threshold_ms_ > 0) {
        if (waiting_for_keyframe_ && !packet->keyframe) {
            ++dropped_frames_;
            return;
        }
        waiting_for_keyframe_ = false;
        drop_backlog(*packet);
        if (waiting_for_keyframe_ && !packet->keyframe) {
            ++dropped_frames_;
            return;
        }
        waiting_for_keyframe_ = false;
    }
    encoder_packet copy;
    obs_encoder_packet_ref(&copy, packet);
    queue_.push_back(copy);
    wake_.notify_one();
}

// When the connection can't keep up, the queued video goes: every frame
// after the oldest depends on it, so it is dropped up to the next key frame.
// Sound is small and stays, so the picture resumes in sync.
void EncodedOutput::drop_backlog(const encoder_packet& incoming)
{
    auto oldest = queue_.begin();
    while (oldest != queue_.end() && oldest->type != OBS_ENCODER_VIDEO)
        ++oldest;
    if (oldest == queue_.end() || incoming.dts_usec - oldest->dts_usec <= drop_threshold_ms_ * 1000LL)
        return;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->type == OBS_ENCODER_VIDEO) {
            obs_encoder_packet_release(&*it);
            it = queue_.erase(it);
            ++dropped_frames_;
        } else {
            ++it;
        }
    }
    waiting_for_keyframe_ = true;
}

bool EncodedOutput::prepare_capture()
{
    return obs_output_can_begin_data_capture(output_, 0) && obs_output_initialize_encoders(output_, 0);
}

void EncodedOutput::run(OutputTarget target, bool reconnecting)
{
    const char* name = obs_output_get_name(output_);
    const uint64_t started = os_gettime_ns();
    auto set_deadline = [&] {
        deadline_ns_ = target.timeout_ms > 0
                           ? static_cast<int64_t>(os_gettime_ns()) + int64_t{target.timeout_ms} * 1'000'000
                           : 0;
    };
    auto fail = [&](int code, const std::string& why) {
        blog(LOG_WARNING, "[%s] %s: %s", name, target.log_target.c_str(), why.c_str());
        capturing_ = false;
        if (abort_ || !finish_once())
            return; // the stop that interrupted us reports the end
        obs_output_set_last_error(output_, why.c_str());
        obs_output_signal_stop(output_, code);
    };

    if (reconnecting) {
        const bool ready = waitUntil([&] { return abort_ || prepare_capture(); }, kPrepareLimit);
        if (abort_)
            return;
        if (!ready)
            return fail(OBS_OUTPUT_ERROR, "the last session did not end");
    }

    Session session;
    const char* format = target.format.empty() ? nullptr : target.format.c_str();
    int result = avformat_alloc_output_context2(&session.context, nullptr, format, target.url.c_str());
    if (result < 0 || !session.context)
        return fail(OBS_OUTPUT_INVALID_STREAM, "no muxer for this target: " + av_error_text(result));
    session.context->interrupt_callback.callback = [](void* self) {
        return static_cast<EncodedOutput*>(self)->interrupted() ? 1 : 0;
    };
    session.context->interrupt_callback.opaque = this;
    session.context->flush_packets = 1;

    obs_encoder_t* video = obs_output_get_video_encoder(output_);
    if (video && !session.add_video(video))
        return fail(OBS_OUTPUT_INVALID_STREAM, "the video encoder's codec can't be muxed");
    const size_t tracks = target.multitrack_audio ? MAX_AUDIO_MIXES : 1;
    for (size_t track = 0; track < tracks; ++track) {
        obs_encoder_t* audio = obs_output_get_audio_encoder(output_, track);
        if (audio && !session.add_audio(track, audio))
            return fail(OBS_OUTPUT_INVALID_STREAM, "the audio encoder's codec can't be muxed");
    }

    blog(LOG_INFO, "[%s] connecting to %s", name, target.log_target.c_str());
    if (!(session.context->oformat->flags & AVFMT_NOFILE)) {
        AVDictionary* io_options = nullptr;
        if (target.timeout_ms > 0)
            av_dict_set_int(&io_options, "rw_timeout", int64_t{target.timeout_ms} * 1000, 0);
        set_deadline();
        result = avio_open2(&session.context->pb, target.url.c_str(), AVIO_FLAG_WRITE,
                            &session.context->interrupt_callback, &io_options);
        av_dict_free(&io_options);
        if (result < 0)
            return fail(target.open_failure_code, av_error_text(result));
    }
    AVDictionary* muxer_options = parse_av_options(target.muxer_settings);
    set_deadline();
    result = avformat_write_header(session.context, &muxer_options);
    av_dict_free(&muxer_options);
    if (result < 0)
        return fail(target.open_failure_code, "the stream was refused: " + av_error_text(result));
    session.header_written = true;
    connect_time_ms_ = static_cast<int>((os_gettime_ns() - started) / 1'000'000);

    capturing_ = true;
    if (abort_ || !obs_output_begin_data_capture(output_, 0)) {
        capturing_ = false;
        return fail(OBS_OUTPUT_ERROR, "data capture could not begin");
    }
    blog(LOG_INFO, "[%s] connected to %s in %d ms", name, target.log_target.c_str(), connect_time_ms_.load());
    int64_t first_dts_usec = 0; // of the first packet that went out
    int64_t carried_usec = -1;  // media carried so far; -1 before the first packet

    AVPacket* av_packet = av_packet_alloc();
    int failure = 0;
    std::string failure_text;
    bool drained = false;
    uint64_t last_progress = 0; // while draining: the last packet, or the stop itself
    while (!abort_ && !failure && !drained) {
        encoder_packet packet{};
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, kPoll, [&] { return abort_ || encode_error_ || !queue_.empty(); });
            if (encode_error_) {
                failure = OBS_OUTPUT_ENCODE_ERROR;
                failure_text = "an encoder failed";
                break;
            }
            if (stop_requested_ && last_progress == 0)
                last_progress = os_gettime_ns();
            if (queue_.empty()) {
                drained = stop_requested_ && os_gettime_ns() - last_progress > kDrainIdleNs;
                continue;
            }
            if (last_progress != 0)
                last_progress = os_gettime_ns();
            packet = queue_.front();
            queue_.pop_front();
            drained = stop_requested_ && static_cast<uint64_t>(packet.sys_dts_usec) * 1000 >= stop_ts_;
        }
        AVStream* stream = session.stream_for(packet);
        if (!drained && stream) {
            const AVRational timebase{packet.timebase_num, packet.timebase_den};
            av_packet->data = packet.data;
            av_packet->size = static_cast<int>(packet.size);
            av_packet->stream_index = stream->index;
            av_packet->pts = av_rescale_q(packet.pts, timebase, stream->time_base);
            av_packet->dts = av_rescale_q(packet.dts, timebase, stream->time_base);
            av_packet->flags = packet.keyframe || packet.type == OBS_ENCODER_AUDIO ? AV_PKT_FLAG_KEY : 0;
            set_deadline();
            result = av_write_frame(session.context, av_packet);
            av_packet->data = nullptr;
            av_packet->size = 0;
            if (result < 0 && !abort_) {
                const bool refused =
                    target.refused_within_ms > 0 && carried_usec < int64_t{target.refused_within_ms} * 1000;
                failure = result == AVERROR(ENOSPC) ? OBS_OUTPUT_NO_SPACE
                          : refused                 ? target.open_failure_code
                                                    : target.write_failure_code;
                failure_text = av_error_text(result);
            } else if (result >= 0) {
                if (carried_usec < 0)
                    first_dts_usec = packet.dts_usec;
                carried_usec = std::max<int64_t>(0, packet.dts_usec - first_dts_usec);
            }
            total_bytes_ = static_cast<uint64_t>(std::max<int64_t>(0, avio_tell(session.context->pb)));
        }
        obs_encoder_packet_release(&packet);
    }
    av_packet_free(&av_packet);

    if (!failure && (!abort_ || target.trailer_on_force_stop)) {
        // The trailer makes a recording seekable and gives it its length.
        finishing_ = true;
        set_deadline();
        av_write_trailer(session.context);
    }
    deadline_ns_ = 0;
    capturing_ = false;
    clear_queue();

    bool stopping = false;
    {
        std::lock_guard lock(mutex_);
        stopping = stop_requested_;
    }
    // A connection lost while a stop drains the last packets ends the
    // stream as asked: reported as a loss, libobs would reconnect it.
    if (failure && stopping) {
        blog(LOG_INFO, "[%s] %s: %s while stopping", name, target.log_target.c_str(), failure_text.c_str());
        failure = 0;
    }
    if (failure)
        return fail(failure, failure_text);
    blog(LOG_INFO, "[%s] %s: stopped after %llu bytes", name, target.log_target.c_str(),
         static_cast<unsigned long long>(total_bytes_.load()));
    if (!abort_ && finish_once())
        obs_output_end_data_capture(output_);
}

} // namespace quorvel::obs
