// What a viewer who joins a running broadcast gets: the push goes through
// the output handlers to the go-live service, as the program streams, and a
// plain `ffprobe rtmp://…` (FFmpeg's default probing, as a player starts)
// must find the picture; the packets must carry a key frame every two
// seconds unless the profile asks for another interval.

#include "Ffprobe.h"
#include "OutputHandlers.h"
#include "StreamingFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>

using namespace quorvel::test;

namespace {

struct LiveVideo {
    std::string codec;
    int width = 0;
    int height = 0;
};

// ffprobe's own defaults, on the live address: the streams it reports.
std::vector<LiveVideo> probeLiveVideo(const std::string& url, std::string& failure)
{
    std::string output;
    const int code =
        runCommand({"ffprobe", "-v", "error", "-of", "json", "-show_streams", url}, &output, 60000ms);
    if (code != 0) {
        failure = "ffprobe exited with " + std::to_string(code);
        return {};
    }
    std::vector<LiveVideo> videos;
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
    for (const QJsonValue& value : root["streams"].toArray()) {
        const QJsonObject stream = value.toObject();
        if (stream["codec_type"].toString() == "video")
            videos.push_back({stream["codec_name"].toString().toStdString(), stream["width"].toInt(),
                              stream["height"].toInt()});
    }
    return videos;
}

struct ViewerFixture : StreamingFixture {
    static constexpr double kFps = 30;
};

} // namespace

TEST_F(ViewerFixture, JoiningViewerFindsThePictureAndKeyFramesComeAtTheProfilesInterval)
{
    struct Case {
        const char* name;
        std::vector<std::array<const char*, 3>> profile; // section, key, value
        const char* streamEncoderJson;                   // nullptr: no file
        double keyframeInterval;                         // seconds
    };
    const Case cases[] = {
        {"simple output, default profile", {}, nullptr, 2.0},
        {"advanced output, no encoder file", {{"Output", "Mode", "Advanced"}}, nullptr, 2.0},
        {"advanced output that leaves the service out",
         {{"Output", "Mode", "Advanced"}, {"AdvOut", "ApplyServiceSettings", "false"}},
         R"({"rate_control": "CBR", "bitrate": 1500})",
         2.0},
        {"advanced output whose file asks for 'auto'",
         {{"Output", "Mode", "Advanced"}},
         R"({"rate_control": "CBR", "bitrate": 1500, "keyint_sec": 0})",
         2.0},
        {"simple output with the profile's own x264 interval",
         {{"SimpleOutput", "UseAdvanced", "true"}, {"SimpleOutput", "x264Settings", "keyint=15"}},
         nullptr,
         0.5},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_remove_value(window.GetProfileConfig(), "Output", "Mode");
        config_remove_value(window.GetProfileConfig(), "AdvOut", "ApplyServiceSettings");
        config_remove_value(window.GetProfileConfig(), "SimpleOutput", "UseAdvanced");
        config_remove_value(window.GetProfileConfig(), "SimpleOutput", "x264Settings");
        for (const auto& entry : c.profile)
            setProfile(entry[0], entry[1], entry[2]);
        const std::string encoderFile = profileFolder.path() + "/streamEncoder.json";
        std::remove(encoderFile.c_str());
        if (c.streamEncoderJson)
            std::ofstream(encoderFile) << c.streamEncoderJson;

        // Going live hands the platform's push address to a custom service.
        const std::string url = rtmp.url() + "/viewer";
        window.usePushUrl(url);
        std::unique_ptr<BasicOutputHandler> handler(
            std::string(config_get_string(window.GetProfileConfig(), "Output", "Mode")) == "Advanced"
                ? static_cast<BasicOutputHandler*>(newAdvancedOutput(&window))
                : newSimpleOutput(&window));
        const size_t publishesBefore = rtmp.publishes();
        const int startsBefore = window.startCount;
        const size_t stopsBefore = window.stopCodes.size();
        ASSERT_TRUE(handler->BeginStream(window.GetStreamService()));
        ASSERT_TRUE(processEventsUntil([&] { return window.startCount > startsBefore; }, 15s));

        // ffprobe runs in a process of its own; the engine keeps streaming
        // on its threads meanwhile.
        std::string failure;
        const std::vector<LiveVideo> live = probeLiveVideo(url, failure);
        EXPECT_EQ(failure, "");
        ASSERT_EQ(live.size(), 1u) << "a viewer joining now sees no picture";
        EXPECT_EQ(live[0].codec, "h264");
        EXPECT_EQ(live[0].width, 640);
        EXPECT_EQ(live[0].height, 360);

        const int frames = obs_output_get_total_frames(handler->streamOutput) + static_cast<int>(5 * kFps);
        ASSERT_TRUE(processEventsUntil(
            [&] { return obs_output_get_total_frames(handler->streamOutput) >= frames; }, 30s));
        handler->EndStream();
        ASSERT_TRUE(processEventsUntil([&] { return window.stopCodes.size() > stopsBefore; }, 15s));
        ASSERT_TRUE(rtmp.waitForPublishes(publishesBefore + 1, 10s));
        EXPECT_EQ(window.stopCodes.back(), 0);
        // A live connection can't seek back to rewrite the stream's header.
        EXPECT_EQ(engine.countLog("Failed to update header"), 0u);
        EXPECT_EQ(engine.countLog("", LOG_WARNING), 0u) << "a normal stream logs nothing alarming";

        // The encoders go with the handler, and leave nothing to complain of.
        handler.reset();
        EXPECT_EQ(engine.countLog("left in the queue"), 0u);

        const ProbeResult recorded = ffprobe(rtmp.recordings().back());
        ASSERT_TRUE(recorded.ok) << recorded.error;
        const ProbedStream* video = recorded.stream("video");
        ASSERT_NE(video, nullptr);
        const std::vector<double>& keys = video->keyframeTimes;
        ASSERT_GE(keys.size(), 3u) << "over " << video->duration << " s";
        // Every gap is the interval: none longer (a late joiner's wait), none
        // shorter but for one frame's rounding of the time base.
        for (size_t i = 1; i < keys.size(); ++i)
            EXPECT_NEAR(keys[i] - keys[i - 1], c.keyframeInterval, 1.0 / kFps) << "key frame " << i;
    }
}
