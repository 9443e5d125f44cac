// Our encoders, stream output and recording output, end to end: real libobs
// renders a moving scene with a tone, our obs_x264 and ffmpeg_aac encode
// it, rtmp_output pushes it to nginx-rtmp on loopback (or ffmpeg_muxer
// writes a file), and ffprobe says what arrived.

#include "FailingEncoder.h"
#include "Ffprobe.h"
#include "Loopback.h"
#include "ObsTestEngine.h"
#include "RtmpServer.h"
#include "TestSignalSource.h"

#include <obs.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel::test;

namespace {

constexpr uint32_t kFps = 30;
// Generous: on a busy machine connecting, starting the encoders and
// draining what they still owe at a stop all take a while.
constexpr auto kSignalLimit = 30000ms;

// The signals an output sends, as they arrive on libobs's threads.
class OutputEvents {
public:
    explicit OutputEvents(obs_output_t* output)
    {
        signal_handler_t* handler = obs_output_get_signal_handler(output);
        for (const char* name : {"start", "stop", "reconnect", "reconnect_success"}) {
            slots_.push_back(std::make_unique<Slot>(Slot{this, name}));
            connections_.emplace_back(handler, name, &OutputEvents::record, slots_.back().get());
        }
    }

    bool waitFor(const std::string& name, std::chrono::milliseconds timeout) const
    {
        return waitUntil([&] { return count(name) > 0; }, timeout);
    }
    size_t count(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        return std::count_if(events_.begin(), events_.end(), [&](const auto& event) { return event.first == name; });
    }
    // The code of the first "stop", or nothing before it came.
    std::optional<long long> stopCode() const
    {
        std::lock_guard lock(mutex_);
        for (const auto& event : events_)
            if (event.first == "stop")
                return event.second;
        return std::nullopt;
    }

private:
    struct Slot {
        OutputEvents* events;
        std::string name;
    };

    static void record(void* param, calldata_t* data)
    {
        auto* slot = static_cast<Slot*>(param);
        std::lock_guard lock(slot->events->mutex_);
        slot->events->events_.emplace_back(slot->name, calldata_int(data, "code"));
    }

    mutable std::mutex mutex_; // guards events_; signals come on libobs's threads
    std::vector<std::pair<std::string, long long>> events_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<OBSSignal> connections_;
};

// A program setting overridden for one test, as its environment variable.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

struct VideoSettings {
    std::string rateControl = "CBR";
    int bitrate = 2500;
    int keyintSec = 2;
    const char* encoder = "obs_x264";
};

// libobs at 1280x720 (unless a test needs less), 30 fps, a scene with the moving picture and the tone
// on channel 0, and our two encoders bound to the engine's video and sound.
class Broadcast {
public:
    explicit Broadcast(const VideoSettings& video = {}, uint32_t width = 1280, uint32_t height = 720)
        : engine_(engineOptions(width, height))
    {
        registerTestSignalSource();
        registerFailingEncoder();
        scene_ = obs_scene_create("broadcast");
        OBSSourceAutoRelease signal = obs_source_create("quorvel_test_signal", "signal", nullptr, nullptr);
        obs_scene_add(scene_, signal);
        obs_set_output_source(0, obs_scene_get_source(scene_));

        OBSDataAutoRelease videoSettings = obs_data_create();
        obs_data_set_string(videoSettings, "rate_control", video.rateControl.c_str());
        obs_data_set_int(videoSettings, "bitrate", video.bitrate);
        obs_data_set_int(videoSettings, "keyint_sec", video.keyintSec);
        videoEncoder_ = obs_video_encoder_create(video.encoder, "test_h264", videoSettings, nullptr);
        OBSDataAutoRelease audioSettings = obs_data_create();
        obs_data_set_int(audioSettings, "bitrate", 160);
        audioEncoder_ = obs_audio_encoder_create("ffmpeg_aac", "test_aac", audioSettings, 0, nullptr);
        if (!videoEncoder_ || !audioEncoder_)
            throw std::runtime_error("our encoders are not registered");
        obs_encoder_set_video(videoEncoder_, obs_get_video());
        obs_encoder_set_audio(audioEncoder_, obs_get_audio());
    }

    ~Broadcast() { obs_set_output_source(0, nullptr); }

    // An output of the given type fed by the two encoders.
    OBSOutputAutoRelease makeOutput(const char* type, obs_data_t* settings = nullptr)
    {
        OBSOutputAutoRelease output = obs_output_create(type, "test_output", settings, nullptr);
        if (output) {
            obs_output_set_video_encoder(output, videoEncoder_);
            obs_output_set_audio_encoder(output, audioEncoder_, 0);
        }
        return output;
    }

    obs_encoder_t* videoEncoder() const { return videoEncoder_; }
    const ObsTestEngine& engine() const { return engine_; }

private:
    static ObsEngineOptions engineOptions(uint32_t width, uint32_t height)
    {
        ObsEngineOptions options;
        options.width = width;
        options.height = height;
        options.fps = kFps;
        return options;
    }

    ObsTestEngine engine_;
    OBSSceneAutoRelease scene_;
    OBSEncoderAutoRelease videoEncoder_;
    OBSEncoderAutoRelease audioEncoder_;
};

OBSServiceAutoRelease customService(const std::string& server, const std::string& key = {})
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "server", server.c_str());
    obs_data_set_string(settings, "key", key.c_str());
    return obs_service_create("rtmp_custom", "test_service", settings, nullptr);
}

// The demo's RTMP server as the demo starts it (tools/rtmp-server/serve), on
// ports of the test's own, with its stream list (tools/rtmp-server/streams).
class DemoRtmpServer {
public:
    DemoRtmpServer() : port_(freeTcpPort()), statPort_(freeTcpPort())
    {
        std::string output;
        const int code = runCommand({sourceDir() + "/tools/rtmp-server/serve", dir_.path(), std::to_string(port_),
                                     std::to_string(statPort_)},
                                    &output, 30000ms);
        std::ifstream(dir_.path() + "/nginx.pid") >> pid_;
        if (code != 0 || !waitUntil([&] { return loopbackAccepts(port_) && loopbackAccepts(statPort_); }, 10000ms)) {
            stop();
            throw std::runtime_error("the demo's RTMP server did not start: " + output);
        }
    }
    ~DemoRtmpServer() { stop(); }
    DemoRtmpServer(const DemoRtmpServer&) = delete;
    DemoRtmpServer& operator=(const DemoRtmpServer&) = delete;

    std::string url() const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live"; }
    std::string folder() const { return dir_.path(); }

    std::vector<std::string> liveStreams() const
    {
        std::string output;
        if (runCommand({sourceDir() + "/tools/rtmp-server/streams", std::to_string(port_), std::to_string(statPort_)},
                       &output, 30000ms) != 0)
            return {"(the list failed)"};
        std::vector<std::string> streams;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            streams.push_back(line);
        return streams;
    }

private:
    void stop()
    {
        if (pid_ > 0 && ::kill(pid_, SIGTERM) == 0)
            waitUntil([&] { return ::kill(pid_, 0) != 0; }, 10000ms);
        pid_ = 0;
    }

    TempDir dir_{"quorvel-demo-rtmp"};
    int port_;
    int statPort_;
    pid_t pid_ = 0;
};

// Lets the output run until it has sent this many more video frames.
bool runFrames(obs_output_t* output, int frames)
{
    const int target = obs_output_get_total_frames(output) + frames;
    return waitUntil([&] { return obs_output_get_total_frames(output) >= target; }, 30000ms);
}

// Starts the output with reconnects on (retrying after the delay) and lets
// it stream for a second: a stream the server took, past its first moments,
// where a loss is the server refusing it.
::testing::AssertionResult goOnAir(obs_output_t* output, const OutputEvents& events, int retryDelaySec)
{
    obs_output_set_reconnect_settings(output, 20, retryDelaySec);
    if (!obs_output_start(output))
        return ::testing::AssertionFailure() << "the output did not start";
    if (!events.waitFor("start", kSignalLimit))
        return ::testing::AssertionFailure() << "no start, stop code " << events.stopCode().value_or(1);
    if (!runFrames(output, kFps))
        return ::testing::AssertionFailure() << "no frames went out";
    return ::testing::AssertionSuccess();
}

// Starts the output with reconnects on, as the program has them, and
// expects it to end by itself with this code, never reconnecting.
void expectEndWithoutReconnect(obs_output_t* output, int code)
{
    obs_output_set_reconnect_settings(output, 20, 1);
    OutputEvents events(output);
    ASSERT_TRUE(obs_output_start(output));
    ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
    EXPECT_EQ(events.stopCode(), code);
    EXPECT_EQ(events.count("reconnect"), 0u);
}

} // namespace

TEST(StreamOutput, StreamsTheSceneToTheRtmpServerAsH264AndAac)
{
    RtmpServer server;
    Broadcast broadcast;
    // The program hands the whole push address to a custom service.
    OBSServiceAutoRelease service = customService(server.url() + "/scene");
    OBSOutputAutoRelease output = broadcast.makeOutput("rtmp_output");
    ASSERT_TRUE(output);
    obs_output_set_service(output, service);
    OutputEvents events(output);

    ASSERT_TRUE(obs_output_start(output));
    ASSERT_TRUE(events.waitFor("start", kSignalLimit)) << "stop code " << events.stopCode().value_or(1);
    ASSERT_TRUE(runFrames(output, 5 * kFps));
    EXPECT_GT(obs_output_get_total_bytes(output), 0u);
    obs_output_stop(output);
    ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
    // What was streamed, in the picture's own time: a busy machine renders
    // late, so the wall clock would measure the machine, not the output.
    const double streamed = double(obs_output_get_total_frames(output)) / kFps;
    EXPECT_EQ(events.stopCode(), 0);
    EXPECT_EQ(obs_output_get_frames_dropped(output), 0);

    ASSERT_TRUE(server.waitForPublishes(1, 5000ms));
    const ProbeResult probe = ffprobe(server.recordings().front());
    ASSERT_TRUE(probe.ok) << probe.error;
    const ProbedStream* video = probe.stream("video");
    const ProbedStream* audio = probe.stream("audio");
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codecName, "h264");
    EXPECT_EQ(video->width, 1280);
    EXPECT_EQ(video->height, 720);
    EXPECT_NEAR(video->declaredFrameRate, kFps, 0.5);
    EXPECT_NEAR(video->frameRate, kFps, kFps * 0.1);
    EXPECT_EQ(audio->codecName, "aac");
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_NEAR(video->duration, streamed, streamed * 0.1);
    EXPECT_NEAR(audio->duration, video->duration, video->duration * 0.1);
    EXPECT_NEAR(video->startTime, audio->startTime, 0.1);
}

TEST(StreamOutput, ReconnectsByItselfWhenTheServerRestarts)
{
    RtmpServer server;
    // The common service, its built-in server list pointed at ours through
    // the program's settings, with a stream key of its own.
    const ScopedEnv servers("QUORVEL_RTMP_COMMON_SERVERS", server.url());
    Broadcast broadcast;
    OBSDataAutoRelease serviceSettings = obs_data_create();
    obs_data_set_string(serviceSettings, "key", "restart");
    OBSServiceAutoRelease service = obs_service_create("rtmp_common", "test_service", serviceSettings, nullptr);
    ASSERT_TRUE(service);
    OBSOutputAutoRelease output = broadcast.makeOutput("rtmp_output");
    obs_output_set_service(output, service);
    obs_output_set_reconnect_settings(output, 20, 1);
    OutputEvents events(output);

    ASSERT_TRUE(obs_output_start(output));
    ASSERT_TRUE(events.waitFor("start", kSignalLimit));
    ASSERT_TRUE(runFrames(output, 2 * kFps));

    server.stop();
    ASSERT_TRUE(events.waitFor("reconnect", kSignalLimit));
    EXPECT_FALSE(events.stopCode()) << "the output gave up instead of reconnecting";
    server.start();
    ASSERT_TRUE(events.waitFor("reconnect_success", 30000ms));
    ASSERT_TRUE(server.waitForPublishes(2, 10000ms)) << server.errorLog();
    ASSERT_TRUE(runFrames(output, 3 * kFps));
    obs_output_stop(output);
    ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
    EXPECT_EQ(events.stopCode(), 0);

    const std::vector<std::string> recordings = server.recordings();
    ASSERT_GE(recordings.size(), 2u);
    EXPECT_NE(recordings.back().find("/restart-"), std::string::npos) << "published under the stream key";
    const ProbeResult after = ffprobe(recordings.back());
    ASSERT_TRUE(after.ok) << after.error;
    ASSERT_TRUE(after.stream("video") && after.stream("audio"));
    EXPECT_EQ(after.stream("video")->codecName, "h264");
    EXPECT_GT(after.stream("video")->duration, 2.0);
    ASSERT_FALSE(after.stream("video")->keyframeTimes.empty());
    EXPECT_NEAR(after.stream("video")->keyframeTimes.front(), after.stream("video")->startTime, 0.001)
        << "the resumed stream must open with a key frame";
}

// A newcomer watching the demo finds the stream going live sends in the
// server's list, and plays it back from the recording after it ended; the
// stream key, which is the stream's name, is in no log.
TEST(DemoRtmpServer, ListsTheLiveStreamAndKeepsTheLastOneWithoutLoggingItsKey)
{
    DemoRtmpServer server;
    Broadcast broadcast({}, 320, 180);
    const std::string key = "1001_10001_b";
    // Going live puts the whole push address into a custom service.
    OBSServiceAutoRelease service = customService(server.url() + "/" + key);
    OBSOutputAutoRelease output = broadcast.makeOutput("rtmp_output");
    obs_output_set_service(output, service);
    OutputEvents events(output);

    EXPECT_EQ(server.liveStreams(), std::vector<std::string>{});
    ASSERT_TRUE(obs_output_start(output));
    ASSERT_TRUE(events.waitFor("start", kSignalLimit));
    const std::vector<std::string> live{server.url() + "/" + key};
    EXPECT_TRUE(waitUntil([&] { return server.liveStreams() == live; }, 10000ms, 200ms))
        << "listed: " << ::testing::PrintToString(server.liveStreams());
    ASSERT_TRUE(runFrames(output, 3 * kFps));
    obs_output_stop(output);
    ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
    EXPECT_TRUE(waitUntil([&] { return server.liveStreams().empty(); }, 10000ms, 200ms));

    const std::string last = server.folder() + "/recordings/last.flv";
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(last); }, 10000ms)) << "no last.flv";
    EXPECT_EQ(std::filesystem::canonical(last).filename(), key + ".flv");
    const ProbeResult probe = ffprobe(last);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_TRUE(probe.stream("video") && probe.stream("audio"));
    EXPECT_EQ(probe.stream("video")->codecName, "h264");
    EXPECT_GT(probe.stream("video")->duration, 2.0);

    for (const auto& entry : std::filesystem::recursive_directory_iterator(server.folder())) {
        if (!entry.is_regular_file() || entry.path().parent_path().filename() == "recordings")
            continue;
        std::ifstream file(entry.path());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(key), std::string::npos) << entry.path() << " holds the stream key";
    }
}

// The host stops while the output waits to reconnect: it ends cleanly,
// with the "stop" signal the program's streaming slots wait for.
TEST(StreamOutput, StopsWhileWaitingToReconnect)
{
    RtmpServer server;
    Broadcast broadcast({}, 320, 180);
    OBSServiceAutoRelease service = customService(server.url() + "/waiting");
    OBSOutputAutoRelease output = broadcast.makeOutput("rtmp_output");
    obs_output_set_service(output, service);
    OutputEvents events(output);
    ASSERT_TRUE(goOnAir(output, events, 10));
    server.stop();
    ASSERT_TRUE(events.waitFor("reconnect", kSignalLimit));
    obs_output_stop(output);
    ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
    EXPECT_EQ(events.stopCode(), OBS_OUTPUT_SUCCESS);
    // libobs winds the lost session down on a thread of its own.
    EXPECT_TRUE(waitUntil([&] { return !obs_output_active(output); }, kSignalLimit));
}

// The host stops, and the connection is lost while the stop still sends
// what the output owes the server: the stream ends as the stop asked, and
// libobs starts no reconnect of a stream the host ended.
TEST(StreamOutput, ConnectionLostWhileAStopDrainsEndsTheStream)
{
    // Writes wait for the network as long as the test needs, and the output
    // drops frames soon once they wait: the sign that they do.
    const ScopedEnv timeout("QUORVEL_RTMP_TIMEOUT_MS", "120000");
    const ScopedEnv dropAfter("QUORVEL_RTMP_DROP_THRESHOLD_MS", "300");
    RtmpServer server;
    TcpForwarder network(server.port(), 0ms);
    network.narrowNewConnections();
    Broadcast broadcast({}, 320, 180);
    OBSServiceAutoRelease service = customService("rtmp://127.0.0.1:" + std::to_string(network.port()) + "/live/drain");
    OBSOutputAutoRelease output = broadcast.makeOutput("rtmp_output");
    obs_output_set_service(output, service);
    OutputEvents events(output);
    ASSERT_TRUE(goOnAir(output, events, 1));
    network.stall(true);
    ASSERT_TRUE(waitUntil([&] { return obs_output_get_frames_dropped(output) > 0; }, kSignalLimit))
        << "the output's writes never waited";

    // The stop waits for writes that can't go out; then the network drops.
    obs_output_stop(output);
    network.cutAll();
    ASSERT_TRUE(events.waitFor("stop", kSignalLimit)) << events.count("reconnect") << " reconnects";
    EXPECT_EQ(events.stopCode(), OBS_OUTPUT_SUCCESS);
    EXPECT_EQ(events.count("reconnect"), 0u);
    EXPECT_EQ(broadcast.engine().countLog("while stopping"), 1u) << "the connection was not lost while draining";
    EXPECT_TRUE(waitUntil([&] { return !obs_output_active(output); }, kSignalLimit));
}

// A server that refuses the publish closes the connection while the
// output has already begun to send: a failed connect, which libobs does not
// reconnect, not a lost stream it would reconnect forever.
TEST(StreamOutput, RefusedPublishEndsWithConnectFailed)
{
    RtmpServer server(RtmpServer::RefusesPublishes);
    Broadcast broadcast({}, 320, 180);
    OBSServiceAutoRelease service = customService(server.url() + "/refused");
    OBSOutputAutoRelease output = broadcast.makeOutput("rtmp_output");
    obs_output_set_service(output, service);
    expectEndWithoutReconnect(output, OBS_OUTPUT_CONNECT_FAILED);
}

// An encoder that gives out mid-stream ends the stream with the encoder's
// code and words, not as a lost connection to reconnect. libobs stops every
// output the encoder feeds, a recording that never started too, and each can
// still be let go afterwards, as the program does when it quits.
TEST(StreamOutput, FailedEncoderEndsWithEncodeErrorAndItsOutputsCanGo)
{
    RtmpServer server;
    VideoSettings failing;
    failing.encoder = kFailingEncoderId;
    Broadcast broadcast(failing, 320, 180);
    OBSServiceAutoRelease service = customService(server.url() + "/failing");
    OBSOutputAutoRelease stream = broadcast.makeOutput("rtmp_output");
    OBSOutputAutoRelease recording = broadcast.makeOutput("ffmpeg_muxer");
    obs_output_set_service(stream, service);
    expectEndWithoutReconnect(stream, OBS_OUTPUT_ENCODE_ERROR);
    const char* error = obs_output_get_last_error(stream);
    EXPECT_NE(std::string(error ? error : "").find(kFailingEncoderError), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return !obs_output_active(stream); }, kSignalLimit));

    // libobs lets an output go once the stop it asked for has ended, the
    // idle recording's too; a hang here runs into the test's time limit.
    recording = nullptr;
    stream = nullptr;
}

// However the last stream ended, the next start of the same output sends
// pictures again. Whoever hears "stop" may be slow to return from it (the
// test's listener takes its time, as a busy machine makes any listener do):
// an encoder failure must have been wound down whole before anyone hears of it.
struct EndedStream {
    const char* name;
    int code; // the first stream's stop code
    // Starts the output and lets its stream end that way; the server takes
    // streams, the output has the working encoders.
    void (*end)(Broadcast& broadcast, obs_output_t* output, const RtmpServer& server);
};

void startAndWaitForStop(obs_output_t* output, const OutputEvents& events)
{
    ASSERT_TRUE(obs_output_start(output));
    ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
}

// The output holds no reference of its service: the caller keeps it.
[[nodiscard]] OBSServiceAutoRelease pushTo(obs_output_t* output, const std::string& url)
{
    OBSServiceAutoRelease service = customService(url);
    obs_output_set_service(output, service);
    return service;
}

std::string throughForwarder(const TcpForwarder& network, const char* stream)
{
    return "rtmp://127.0.0.1:" + std::to_string(network.port()) + "/live/" + stream;
}

const EndedStream kEndedStreams[] = {
    {"EncoderFailure", OBS_OUTPUT_ENCODE_ERROR,
     [](Broadcast& broadcast, obs_output_t* output, const RtmpServer& server) {
         OBSEncoderAutoRelease failing = obs_video_encoder_create(kFailingEncoderId, "failing", nullptr, nullptr);
         obs_encoder_set_video(failing, obs_get_video());
         obs_output_set_video_encoder(output, failing);
         const OBSServiceAutoRelease service = pushTo(output, server.url() + "/failing");
         OutputEvents events(output);
         startAndWaitForStop(output, events);
         ASSERT_TRUE(waitUntil([&] { return !obs_output_active(output); }, kSignalLimit));
         obs_output_set_video_encoder(output, broadcast.videoEncoder());
     }},
    {"ConnectionLost", OBS_OUTPUT_DISCONNECTED,
     [](Broadcast&, obs_output_t* output, const RtmpServer& server) {
         TcpForwarder network(server.port(), 0ms);
         const OBSServiceAutoRelease service = pushTo(output, throughForwarder(network, "lost"));
         obs_output_set_reconnect_settings(output, 0, 0);
         OutputEvents events(output);
         ASSERT_TRUE(obs_output_start(output));
         ASSERT_TRUE(events.waitFor("start", kSignalLimit));
         ASSERT_TRUE(runFrames(output, kFps));
         network.cutAll();
         ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
     }},
    {"RefusedPublish", OBS_OUTPUT_CONNECT_FAILED,
     [](Broadcast&, obs_output_t* output, const RtmpServer&) {
         RtmpServer refusing(RtmpServer::RefusesPublishes);
         const OBSServiceAutoRelease service = pushTo(output, refusing.url() + "/refused");
         OutputEvents events(output);
         startAndWaitForStop(output, events);
     }},
    {"StopWhileConnecting", OBS_OUTPUT_SUCCESS,
     [](Broadcast&, obs_output_t* output, const RtmpServer& server) {
         TcpForwarder network(server.port(), 60000ms);
         const OBSServiceAutoRelease service = pushTo(output, throughForwarder(network, "held"));
         OutputEvents events(output);
         ASSERT_TRUE(obs_output_start(output));
         ASSERT_TRUE(waitUntil([&] { return network.connectionsHeld() > 0; }, kSignalLimit));
         // What the program does to a push that is still connecting.
         obs_output_force_stop(output);
         ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
     }},
};

void PrintTo(const EndedStream& ended, std::ostream* out)
{
    *out << ended.name;
}

class StreamAfterAnEnd : public ::testing::TestWithParam<EndedStream> {};

TEST_P(StreamAfterAnEnd, TheNextStartSendsPictures)
{
    RtmpServer server;
    Broadcast broadcast({}, 320, 180);
    OBSOutputAutoRelease output = broadcast.makeOutput("rtmp_output");
    OutputEvents first(output);
    OBSSignal slowListener(obs_output_get_signal_handler(output), "stop",
                           [](void*, calldata_t*) { std::this_thread::sleep_for(300ms); }, nullptr);
    GetParam().end(broadcast, output, server);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(first.stopCode(), GetParam().code);
    slowListener.Disconnect();
    ASSERT_TRUE(waitUntil([&] { return !obs_output_active(output); }, kSignalLimit));

    const OBSServiceAutoRelease service = pushTo(output, server.url() + "/again");
    obs_output_set_reconnect_settings(output, 0, 0);
    OutputEvents again(output);
    ASSERT_TRUE(obs_output_start(output));
    ASSERT_TRUE(again.waitFor("start", kSignalLimit)) << "stop code " << again.stopCode().value_or(1);
    EXPECT_TRUE(runFrames(output, kFps)) << "frames sent: " << obs_output_get_total_frames(output);
    obs_output_stop(output);
    ASSERT_TRUE(again.waitFor("stop", kSignalLimit));

    const std::vector<std::string> recordings = server.recordings();
    const auto recording = std::find_if(recordings.begin(), recordings.end(),
                                        [](const std::string& path) { return path.find("/again-") != std::string::npos; });
    ASSERT_NE(recording, recordings.end()) << "nothing was published";
    const ProbeResult probe = ffprobe(*recording);
    ASSERT_TRUE(probe.ok) << probe.error;
    const ProbedStream* video = probe.stream("video");
    ASSERT_TRUE(video) << "the server got no pictures";
    EXPECT_GE(video->packets, int(kFps));
}

INSTANTIATE_TEST_SUITE_P(StreamOutput, StreamAfterAnEnd, ::testing::ValuesIn(kEndedStreams),
                         [](const ::testing::TestParamInfo<EndedStream>& info) { return info.param.name; });

TEST(StreamOutput, UnreachableServerEndsWithConnectFailed)
{
    // The connect time limit, short for the test (a setting of the program).
    const ScopedEnv timeout("QUORVEL_RTMP_TIMEOUT_MS", "2000");
    Broadcast broadcast({}, 320, 180);

    // A port that is ours but has no listener refuses at once; one that
    // listens but never answers the RTMP handshake must time out, not hang.
    const int closedPort = freeTcpPort();
    const int silentPort = freeTcpPort();
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(silentPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);

    for (const int port : {closedPort, silentPort}) {
        SCOPED_TRACE(port == closedPort ? "nothing listens" : "listens, never answers");
        OBSServiceAutoRelease service = customService("rtmp://127.0.0.1:" + std::to_string(port) + "/live/none");
        OBSOutputAutoRelease output = broadcast.makeOutput("rtmp_output");
        obs_output_set_service(output, service);
        // Reconnecting is on, as the program has it: a first connect that
        // fails still ends the output.
        obs_output_set_reconnect_settings(output, 20, 10);
        OutputEvents events(output);

        ASSERT_TRUE(obs_output_start(output)) << "connecting must not happen on the caller's thread";
        ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
        EXPECT_EQ(events.stopCode(), OBS_OUTPUT_CONNECT_FAILED);
        EXPECT_EQ(events.count("start"), 0u);
        EXPECT_FALSE(obs_output_active(output));
    }
    ::close(silent);
}

// Recording through ffmpeg_muxer with the encoder settings a profile may
// carry: the file must be valid, and the rate and key-frame interval the
// settings asked for must be in it.
TEST(RecordingOutput, HonoursEncoderSettingsInAValidFile)
{
    struct Case {
        const char* file;
        VideoSettings video;
        const char* format; // as ffprobe names the container
    };
    const Case cases[] = {
        {"cbr2500-keyint1.flv", {"CBR", 2500, 1}, "flv"},
        {"cbr1000-keyint2.mp4", {"CBR", 1000, 2}, "mov,mp4,m4a,3gp,3g2,mj2"},
    };
    TempDir folder("quorvel-recording");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Broadcast broadcast(c.video);
        const std::string path = folder.path() + "/" + c.file;
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "path", path.c_str());
        obs_data_set_string(settings, "muxer_settings", "");
        OBSOutputAutoRelease output = broadcast.makeOutput("ffmpeg_muxer", settings);
        ASSERT_TRUE(output);
        OutputEvents events(output);
        ASSERT_TRUE(obs_output_start(output));
        ASSERT_TRUE(events.waitFor("start", kSignalLimit));
        ASSERT_TRUE(runFrames(output, 5 * kFps));
        obs_output_stop(output);
        ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
        EXPECT_EQ(events.stopCode(), 0);

        const ProbeResult probe = ffprobe(path);
        ASSERT_TRUE(probe.ok) << probe.error;
        EXPECT_EQ(probe.formatName, c.format);
        const ProbedStream* video = probe.stream("video");
        ASSERT_TRUE(video && probe.stream("audio"));
        EXPECT_EQ(video->codecName, "h264");
        EXPECT_NEAR(video->bitrateKbps, c.video.bitrate, c.video.bitrate * 0.15);
        ASSERT_GE(video->keyframeTimes.size(), 3u);
        for (size_t i = 1; i < video->keyframeTimes.size(); ++i)
            EXPECT_LE(video->keyframeTimes[i] - video->keyframeTimes[i - 1], c.video.keyintSec + 0.5 / kFps);
    }
}

TEST(RecordingOutput, FolderThatDoesNotExistEndsWithBadPath)
{
    Broadcast broadcast;
    TempDir folder("quorvel-recording");
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "path", (folder.path() + "/missing/recording.flv").c_str());
    OBSOutputAutoRelease output = broadcast.makeOutput("ffmpeg_muxer", settings);
    OutputEvents events(output);
    ASSERT_TRUE(obs_output_start(output));
    ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
    EXPECT_EQ(events.stopCode(), OBS_OUTPUT_BAD_PATH);
}

// ffmpeg_output encodes libobs's raw picture and sound itself, with the
// encoders and container its settings name (the lossless recording's
// settings among them), scaling when asked.
TEST(RecordingOutput, FfmpegOutputWritesWhatItsSettingsName)
{
    struct Case {
        const char* file;
        const char* format;
        const char* videoEncoder;
        const char* audioEncoder;
        int scaleWidth, scaleHeight;
        const char* videoCodec; // as ffprobe names them
        const char* audioCodec;
        int width, height;
    };
    const Case cases[] = {
        {"lossless.avi", "avi", "utvideo", "pcm_s16le", 0, 0, "utvideo", "pcm_s16le", 640, 360},
        {"scaled.mkv", "", "mpeg4", "libmp3lame", 320, 180, "mpeg4", "mp3", 320, 180},
    };
    TempDir folder("quorvel-recording");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // This output encodes on libobs's own threads: a small picture
        // keeps it in real time on a busy machine.
        Broadcast broadcast({}, 640, 360);
        const std::string path = folder.path() + "/" + c.file;
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "url", path.c_str());
        obs_data_set_string(settings, "format_name", c.format);
        obs_data_set_string(settings, "video_encoder", c.videoEncoder);
        obs_data_set_string(settings, "audio_encoder", c.audioEncoder);
        obs_data_set_int(settings, "video_bitrate", 2500);
        obs_data_set_int(settings, "audio_bitrate", 160);
        if (c.scaleWidth) {
            obs_data_set_int(settings, "scale_width", c.scaleWidth);
            obs_data_set_int(settings, "scale_height", c.scaleHeight);
        }
        OBSOutputAutoRelease output = obs_output_create("ffmpeg_output", "test_ffmpeg_output", settings, nullptr);
        ASSERT_TRUE(output);
        OutputEvents events(output);
        ASSERT_TRUE(obs_output_start(output));
        ASSERT_TRUE(events.waitFor("start", kSignalLimit)) << "stop code " << events.stopCode().value_or(1);
        ASSERT_TRUE(runFrames(output, 3 * kFps));
        obs_output_stop(output);
        ASSERT_TRUE(events.waitFor("stop", kSignalLimit));
        EXPECT_EQ(events.stopCode(), 0);

        const ProbeResult probe = ffprobe(path);
        ASSERT_TRUE(probe.ok) << probe.error;
        const ProbedStream* video = probe.stream("video");
        const ProbedStream* audio = probe.stream("audio");
        ASSERT_TRUE(video && audio);
        EXPECT_EQ(video->codecName, c.videoCodec);
        EXPECT_EQ(audio->codecName, c.audioCodec);
        EXPECT_EQ(video->width, c.width);
        EXPECT_EQ(video->height, c.height);
        // Both streams carry what was recorded. (Sound and picture of a raw
        // output are only as aligned as libobs delivers them, which drifts
        // on a busy machine, so this output's timing is not asserted.)
        EXPECT_GT(video->duration, 2.0);
        EXPECT_GT(audio->packets, 0);
    }
}

// The settings dialog's bitrate reaches a running encoder through update:
// the rate changes mid-stream without a restart.
TEST(RecordingOutput, BitrateChangesWhileLive)
{
    Broadcast broadcast(VideoSettings{"CBR", 800, 1});
    TempDir folder("quorvel-recording");
    const std::string path = folder.path() + "/bitrate.flv";
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "path", path.c_str());
    OBSOutputAutoRelease output = broadcast.makeOutput("ffmpeg_muxer", settings);
    OutputEvents events(output);
    ASSERT_TRUE(obs_output_start(output));
    ASSERT_TRUE(events.waitFor("start", kSignalLimit));
    ASSERT_TRUE(runFrames(output, 3 * kFps));
    OBSDataAutoRelease faster = obs_data_create();
    obs_data_set_int(faster, "bitrate", 3000);
    obs_encoder_update(broadcast.videoEncoder(), faster);
    ASSERT_TRUE(runFrames(output, 4 * kFps));
    obs_output_stop(output);
    ASSERT_TRUE(events.waitFor("stop", kSignalLimit));

    const ProbeResult probe = ffprobe(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    const ProbedStream* video = probe.stream("video");
    ASSERT_TRUE(video);
    // The first 2.5 s were sent before the change; the last 1.5 s were
    // encoded after it, with room for the encoder's look-ahead and a busy
    // machine's backlog in between.
    const double start = video->startTime;
    const double end = video->startTime + video->duration;
    const double before = video->bitrateKbpsBetween(start + 0.5, start + 2.5);
    const double after = video->bitrateKbpsBetween(end - 1.7, end - 0.2);
    EXPECT_NEAR(before, 800, 800 * 0.2);
    EXPECT_NEAR(after, 3000, 3000 * 0.2);
}
