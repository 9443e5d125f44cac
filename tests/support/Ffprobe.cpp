/*
 * Runs ffprobe on a file and turns its JSON into a ProbeResult. A first pass over the packets
 * gathers a PacketSpan per stream index; a second pass over the streams joins each description
 * with its span and derives length, frame rate and bitrate. The bitrate methods later work on the
 * packet list kept in each stream.
 */
#include "Ffprobe.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>
#include <map>

namespace quorvel::test {
namespace {

// Reads a fraction as ffprobe writes it: "30000/1001" gives about 29.97. "0/0", which stands for
// an unknown rate, and text without a slash give 0.
double rate(const QString& fraction)
{
    const QStringList parts = fraction.split('/');
    if (parts.size() != 2 || parts[1].toDouble() == 0)
        return 0;
    return parts[0].toDouble() / parts[1].toDouble();
}

// Running totals for one stream. first and last start at the opposite extremes, so the first
// packet replaces both.
struct PacketSpan {
    double first = std::numeric_limits<double>::max();
    double last = std::numeric_limits<double>::lowest();
    double lastDuration = 0;
    double bytes = 0;
    int count = 0;
    std::vector<double> keyframes;
    std::vector<ProbedPacket> packets;
};

} // namespace

// Returns the first stream of that type, or null. The pointer leads into streams, so it is valid
// only while this result lives and its vector is unchanged.
const ProbedStream* ProbeResult::stream(const std::string& codecType) const
{
    for (const ProbedStream& stream : streams)
        if (stream.codecType == codecType)
            return &stream;
    return nullptr;
}

double ProbedStream::bitrateKbpsBetween(double from, double to) const
{
    double bytes = 0;
    for (const ProbedPacket& packet : packetList)
        if (packet.time >= from && packet.time < to)
            bytes += packet.size;
    // Divides by the whole window, so gaps without packets lower the figure. An empty or reversed
    // window gives 0.
    return to > from ? bytes * 8 / (to - from) / 1000 : 0;
}

double ProbedStream::bitrateKbpsOfPackets(std::size_t first, std::size_t last, double framesPerSecond) const
{
    // An end past the list is cut back before the count is taken, so the divisor matches the
    // packets summed. With 30 packets of 5000 bytes at 30 frames per second the result is 1200.
    last = std::min(last, packetList.size());
    if (first >= last || framesPerSecond <= 0)
        return 0;
    double bytes = 0;
    for (std::size_t index = first; index < last; ++index)
        bytes += packetList[index].size;
    return bytes * 8 * framesPerSecond / double(last - first) / 1000;
}

ProbeResult ffprobe(const std::string& path)
{
    ProbeResult result;
    std::string output;
    const int code = runCommand({"ffprobe", "-v", "quiet", "-of", "json", "-show_format", "-show_streams",
                                 "-show_entries",
                                 "packet=stream_index,pts_time,dts_time,duration_time,size,flags",
                                 "-show_packets", path},
                                &output, 60000ms);
    if (code != 0) {
        result.error = "ffprobe exited with " + std::to_string(code);
        return result;
    }
    QJsonParseError parseError{};
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(output), &parseError).object();
    if (parseError.error != QJsonParseError::NoError) {
        result.error = "ffprobe output is not JSON: " + parseError.errorString().toStdString();
        return result;
    }

    std::map<int, PacketSpan> spans;
    for (const QJsonValue& value : root["packets"].toArray()) {
        const QJsonObject packet = value.toObject();
        // ffprobe writes the stream index as a JSON number but times and sizes as strings, hence
        // the different conversions here and below.
        PacketSpan& span = spans[packet["stream_index"].toInt()];
        const double pts = packet["pts_time"].toString().toDouble();
        span.first = std::min(span.first, pts);
        // Packets come in file order, which differs from presentation order when there are
        // B-frames. The duration kept must belong to the packet shown last, not the one read last.
        if (pts >= span.last) {
            span.last = pts;
            span.lastDuration = packet["duration_time"].toString().toDouble();
        }
        const int size = packet["size"].toString().toInt();
        span.bytes += size;
        span.packets.push_back({pts, size});
        ++span.count;
        if (packet["flags"].toString().startsWith('K'))
            span.keyframes.push_back(pts);
    }

    result.formatName = root["format"].toObject()["format_name"].toString().toStdString();
    for (const QJsonValue& value : root["streams"].toArray()) {
        const QJsonObject info = value.toObject();
        ProbedStream stream;
        stream.codecType = info["codec_type"].toString().toStdString();
        stream.codecName = info["codec_name"].toString().toStdString();
        stream.profile = info["profile"].toString().toStdString();
        stream.width = info["width"].toInt();
        stream.height = info["height"].toInt();
        stream.declaredFrameRate = rate(info["avg_frame_rate"].toString());
        // An average rate that is unknown falls back to the stream's base rate.
        if (stream.declaredFrameRate == 0)
            stream.declaredFrameRate = rate(info["r_frame_rate"].toString());
        stream.sampleRate = info["sample_rate"].toString().toInt();
        stream.channels = info["channels"].toInt();

        const auto span = spans.find(info["index"].toInt());
        // A stream without packets keeps its zero figures instead of taking over the extreme start
        // values of a span.
        if (span != spans.end() && span->second.count > 0) {
            const PacketSpan& packets = span->second;
            stream.packets = packets.count;
            stream.startTime = packets.first;
            // Packets at 0, 0.04 and 0.08 s lasting 0.04 s each give a duration of 0.12 s. The
            // frame rate counts the two intervals between them, 2 / 0.08 = 25.
            stream.duration = packets.last + packets.lastDuration - packets.first;
            if (packets.count > 1 && packets.last > packets.first)
                stream.frameRate = (packets.count - 1) / (packets.last - packets.first);
            if (stream.duration > 0)
                stream.bitrateKbps = packets.bytes * 8 / stream.duration / 1000;
            stream.keyframeTimes = packets.keyframes;
            stream.packetList = packets.packets;
            std::sort(stream.keyframeTimes.begin(), stream.keyframeTimes.end());
        }
        result.streams.push_back(stream);
    }
    // A run that succeeds but finds no stream still counts as a failure.
    result.ok = !result.streams.empty();
    if (!result.ok)
        result.error = "no streams in " + path;
    return result;
}

} // namespace quorvel::test
