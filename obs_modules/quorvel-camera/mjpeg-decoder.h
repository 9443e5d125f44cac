#pragma once

// A camera's Motion-JPEG frames decoded by libavcodec into planes libobs
// takes as they are (4:2:2, 4:2:0 or 4:4:4, full range), without a copy of
// our own. A damaged frame, common on a busy USB bus, decodes to nothing:
// never half a picture.

#include <obs-module.h>

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace quorvel::camera {

class MjpegDecoder {
public:
    MjpegDecoder();
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    bool ready() const { return context_ != nullptr; }

    // Decodes one frame; on success frame's size, format, colour and planes
    // describe the picture, valid until the next call. The planes point into
    // the decoder's own picture.
    bool decode(const uint8_t* data, size_t size, obs_source_frame& frame);

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// A JPEG whole from its start to its end marker. Cameras pad a frame with
// zeros at the end, which are no damage.
bool wholeJpeg(const uint8_t* data, size_t size);

} // namespace quorvel::camera
