#pragma once

// What ffprobe finds in a media file: per stream the codec and format, and
// figures computed from the packets themselves (start, length, frame rate,
// bitrate, key frames), so a test checks what really arrived rather than
// what a muxer wrote into its header.

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::test {

struct ProbedPacket {
    double time = 0; // seconds, presentation time
    int size = 0;    // bytes
};

struct ProbedStream {
    std::string codecType; // "video", "audio"
    std::string codecName; // "h264", "aac"
    std::string profile;
    int width = 0;
    int height = 0;
    double declaredFrameRate = 0; // the container's frame rate
    int sampleRate = 0;
    int channels = 0;

    int packets = 0;
    double startTime = 0; // seconds, first presentation time
    double duration = 0;  // seconds, first to last packet's end
    double frameRate = 0; // packets per second
    double bitrateKbps = 0;
    std::vector<double> keyframeTimes; // seconds
    std::vector<ProbedPacket> packetList;

    // Kilobits per second of the packets presented in [from, to).
    double bitrateKbpsBetween(double from, double to) const;
    // Kilobits per second of the packets [first, last) in the file's order,
    // each lasting a frame at the given rate: a constant-rate encoder's own
    // figure, which frames skipped under load or dropped on the way don't
    // lower as they lower one measured over time.
    double bitrateKbpsOfPackets(std::size_t first, std::size_t last, double framesPerSecond) const;
};

struct ProbeResult {
    bool ok = false;
    std::string error;
    std::string formatName;
    std::vector<ProbedStream> streams;

    const ProbedStream* stream(const std::string& codecType) const;
};

ProbeResult ffprobe(const std::string& path);

} // namespace quorvel::test
