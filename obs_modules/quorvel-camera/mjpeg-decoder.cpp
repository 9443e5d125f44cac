#include "mjpeg-decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace quorvel::camera {

bool wholeJpeg(const uint8_t* data, size_t size)
{
    while (size > 0 && data[size - 1] == 0)
        --size;
    return size >= 4 && data[0] == 0xff && data[1] == 0xd8 && data[size - 2] == 0xff && data[size - 1] == 0xd9;
}

MjpegDecoder::MjpegDecoder()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return;
    context_ = avcodec_alloc_context3(codec);
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !picture_ || !packet_) {
        avcodec_free_context(&context_);
        return;
    }
    // A frame with an error in its entropy-coded data fails instead of being
    // concealed with grey blocks.
    context_->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    context_->thread_count = 1;
    if (avcodec_open2(context_, codec, nullptr) < 0)
        avcodec_free_context(&context_);
}

MjpegDecoder::~MjpegDecoder()
{
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    avcodec_free_context(&context_);
}

bool MjpegDecoder::decode(const uint8_t* data, size_t size, obs_source_frame& frame)
{
    if (!context_ || !wholeJpeg(data, size))
        return false;
    // libavcodec reads a little past a packet's end: the camera's buffer
    // can't promise zeros there, a packet of our own does (a copy of the
    // compressed bytes, a few hundred kilobytes; the picture is not copied).
    av_packet_unref(packet_);
    if (av_new_packet(packet_, int(size)) < 0)
        return false;
    std::memcpy(packet_->data, data, size);
    if (avcodec_send_packet(context_, packet_) < 0)
        return false;
    av_frame_unref(picture_);
    if (avcodec_receive_frame(context_, picture_) < 0)
        return false;
    if (picture_->decode_error_flags || (picture_->flags & AV_FRAME_FLAG_CORRUPT))
        return false;

    video_format format;
    switch (picture_->format) {
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV422P:
        format = VIDEO_FORMAT_I422;
        break;
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV420P:
        format = VIDEO_FORMAT_I420;
        break;
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV444P:
        format = VIDEO_FORMAT_I444;
        break;
    case AV_PIX_FMT_GRAY8:
        format = VIDEO_FORMAT_Y800;
        break;
    default:
        return false;
    }
    frame.format = format;
    frame.width = uint32_t(picture_->width);
    frame.height = uint32_t(picture_->height);
    frame.full_range = true;
    // JPEG is BT.601 at full range, whatever the picture's header says.
    video_format_get_parameters(VIDEO_CS_601, VIDEO_RANGE_FULL, frame.color_matrix, frame.color_range_min,
                                frame.color_range_max);
    for (int plane = 0; plane < MAX_AV_PLANES; ++plane) {
        frame.data[plane] = plane < AV_NUM_DATA_POINTERS ? picture_->data[plane] : nullptr;
        frame.linesize[plane] = plane < AV_NUM_DATA_POINTERS && picture_->linesize[plane] > 0
                                    ? uint32_t(picture_->linesize[plane])
                                    : 0;
    }
    return true;
}

} // namespace quorvel::camera
