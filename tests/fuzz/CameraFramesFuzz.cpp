// A camera's Motion-JPEG frames as the camera source decodes them: whatever
// a damaged or hostile device sends, a frame is either left out or shown
// whole, as planes libobs takes, never a crash; a frame cut short before its
// end marker is never shown.

#include "FuzzPromise.h"
#include "mjpeg-decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Kept, so the compiler keeps the reads of every row.
uint32_t cameraFramesChecksum = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static quorvel::camera::MjpegDecoder decoder;
    FUZZ_PROMISE(decoder.ready(), "the decoder opens");
    obs_source_frame frame = {};
    const bool shown = decoder.decode(data, size, frame);
    if (!shown)
        return 0;
    FUZZ_PROMISE(quorvel::camera::wholeJpeg(data, size), "only a frame from its start to its end marker is shown");
    FUZZ_PROMISE(frame.width > 0 && frame.height > 0, "a shown frame has a size");
    FUZZ_PROMISE(frame.format == VIDEO_FORMAT_I422 || frame.format == VIDEO_FORMAT_I420 ||
                     frame.format == VIDEO_FORMAT_I444 || frame.format == VIDEO_FORMAT_Y800,
                 "a shown frame is in a format libobs takes");
    FUZZ_PROMISE(frame.data[0] && frame.linesize[0] >= frame.width, "the picture's first plane holds a row");
    FUZZ_PROMISE(frame.full_range, "JPEG is shown at full range");
    // Each plane's rows are readable to their end, as libobs will read them.
    const uint32_t chromaWidth = frame.format == VIDEO_FORMAT_I444 ? frame.width : (frame.width + 1) / 2;
    const uint32_t chromaHeight = frame.format == VIDEO_FORMAT_I420 ? (frame.height + 1) / 2 : frame.height;
    uint32_t sum = 0;
    for (uint32_t row = 0; row < frame.height; ++row)
        sum += frame.data[0][size_t(row) * frame.linesize[0] + frame.width - 1];
    if (frame.format != VIDEO_FORMAT_Y800)
        for (int plane = 1; plane < 3; ++plane) {
            FUZZ_PROMISE(frame.data[plane] && frame.linesize[plane] >= chromaWidth, "a colour plane holds a row");
            for (uint32_t row = 0; row < chromaHeight; ++row)
                sum += frame.data[plane][size_t(row) * frame.linesize[plane] + chromaWidth - 1];
        }
    // The same frame cut short before its end marker is left out.
    std::vector<uint8_t> cut(data, data + size / 2);
    if (!quorvel::camera::wholeJpeg(cut.data(), cut.size())) {
        obs_source_frame half = {};
        FUZZ_PROMISE(!decoder.decode(cut.data(), cut.size(), half), "a frame cut short is never shown");
    }
    cameraFramesChecksum = sum;
    return 0;
}
