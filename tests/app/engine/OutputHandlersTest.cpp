// The output handlers stream a scene to the local RTMP server; ffprobe of
// what arrived shows the profile's size, frame rate, bitrates and codecs.

#include "ExpectedStream.h"
#include "Ffprobe.h"
#include "Loopback.h"
#include "OutputHandlers.h"
#include "StreamingFixture.h"

#include <fstream>
#include <memory>

using namespace quorvel::test;

namespace {

// Adds one complete start, stream, stop and probe cycle to the streaming fixture. The cycle can
// run several times in a test, because it compares the counters with their values at its start
// instead of with fixed numbers.
struct OutputFixture : StreamingFixture {
    // Streams a few seconds through the handler and probes what the server
    // recorded.
    ProbeResult stream(BasicOutputHandler& handler, double fps)
    {
        // Taken before the start, since the window and the server keep counting over all streams
        // of a test.
        const size_t publishesBefore = rtmp.publishes();
        const int startsBefore = window.startCount;
        const size_t stopsBefore = window.stopCodes.size();
        window.usePushUrl(rtmp.url() + "/engine");

        EXPECT_TRUE(handler.BeginStream(window.GetStreamService()));
        // The start is reported through a slot of the window, so the event loop has to run before
        // the flags can be checked.
        EXPECT_TRUE(processEventsUntil([&] { return window.startCount > startsBefore; }, 15s));
        EXPECT_TRUE(handler.streamActive);
        EXPECT_TRUE(handler.Active());
        // Counting frames ties the length to the video and not to the wall clock: 90 frames at 30
        // fps, 60 at 20 fps, each about three seconds.
        const int frames = static_cast<int>(3 * fps);
        EXPECT_TRUE(processEventsUntil(
            [&] { return obs_output_get_total_frames(handler.streamOutput) >= frames; }, 20s));

        handler.EndStream();
        EXPECT_TRUE(processEventsUntil([&] { return window.stopCodes.size() > stopsBefore; }, 15s));
        EXPECT_EQ(window.stopCodes.back(), 0);
        EXPECT_FALSE(handler.Active());

        // Waiting for one publish more than before makes the last recording the one of this
        // stream.
        EXPECT_TRUE(rtmp.waitForPublishes(publishesBefore + 1, 10s));
        return ffprobe(rtmp.recordings().back());
    }
};

// Starts from the current settings so that only size and rate change. libobs refuses a video reset
// while an output is active, so streams must have ended before the call.
void resetVideo(uint32_t width, uint32_t height, uint32_t fps)
{
    obs_video_info video = {};
    ASSERT_TRUE(obs_get_video_info(&video));
    video.fps_num = fps;
    video.fps_den = 1;
    // Equal base and output sizes keep libobs from scaling the picture in between.
    video.base_width = video.output_width = width;
    video.base_height = video.output_height = height;
    ASSERT_EQ(obs_reset_video(&video), OBS_VIDEO_SUCCESS);
}

} // namespace

TEST_F(OutputFixture, SimpleOutputStreamsTheProfileAndRestartsWithItsChanges)
{
    setProfile("SimpleOutput", "VBitrate", "1200");
    setProfile("SimpleOutput", "ABitrate", "150"); // not offered: the nearest above is 160
    // A hardware encoder doesn't exist here; x264 stands in and says so.
    setProfile("SimpleOutput", "StreamEncoder", "qsv");

    // The test owns the handler. As a local it is destroyed before the fixture's members, so the
    // window it points to is still there.
    std::unique_ptr<BasicOutputHandler> handler(newSimpleOutput(&window));
    auto* simple = static_cast<SimpleOutput*>(handler.get());
    EXPECT_STREQ(obs_encoder_get_id(simple->streamVideoEncoder), "obs_x264");
    EXPECT_EQ(engine.countLog("'obs_qsv11' is not available here; using 'obs_x264'"), 1u);
    expectStream(stream(*handler, 30), {640, 360, 30, 1200, 160});

    // The same handler picks up a new bitrate at its next start.
    setProfile("SimpleOutput", "VBitrate", "600");
    setProfile("SimpleOutput", "ABitrate", "96");
    // The accepted ranges do not overlap for video: 600 allows 450 to 750 and the earlier 1200
    // allowed 900 to 1500, so a handler that kept its old bitrate would fail.
    expectStream(stream(*handler, 30), {640, 360, 30, 600, 96});

    // A new size and frame rate take a video reset and a new handler, as the
    // settings dialog's save does.
    handler.reset();
    resetVideo(480, 270, 20);
    handler.reset(newSimpleOutput(&window));
    expectStream(stream(*handler, 20), {480, 270, 20, 600, 96});
}

TEST_F(OutputFixture, AdvancedOutputStreamsTheEncoderFileAndTheChosenTrack)
{
    setProfile("Output", "Mode", "Advanced");
    setProfile("AdvOut", "Rescale", "true");
    setProfile("AdvOut", "RescaleRes", "320x180");
    setProfile("AdvOut", "TrackIndex", "2");
    // Only track 2 gets 96; the other tracks with a default have 160, which lies outside the
    // accepted 72 to 120. The measured bitrate therefore shows which track was streamed.
    setProfile("AdvOut", "Track2Bitrate", "96");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // handler is created.
    std::ofstream(profileFolder.path() + "/streamEncoder.json")
        << R"({"rate_control": "CBR", "bitrate": 900, "keyint_sec": 1})";

    std::unique_ptr<BasicOutputHandler> handler(newAdvancedOutput(&window));
    const ProbeResult probe = stream(*handler, 30);
    expectStream(probe, {320, 180, 30, 900, 96});

    // The file's key-frame interval reached the encoder unchanged.
    const ProbedStream* video = probe.stream("video");
    // Repeated here because a failed ASSERT inside expectStream does not stop this test.
    ASSERT_NE(video, nullptr);
    // Three key frames give at least two intervals; with fewer than two the loop would pass
    // without comparing anything.
    ASSERT_GE(video->keyframeTimes.size(), 3u);
    for (size_t i = 1; i < video->keyframeTimes.size(); ++i)
        EXPECT_NEAR(video->keyframeTimes[i] - video->keyframeTimes[i - 1], 1.0, 0.1);
}

TEST_F(OutputFixture, UnreachableServerReportsConnectFailureAndClearsTheFlags)
{
    const int port = freeTcpPort(); // nothing listens there
    window.usePushUrl("rtmp://127.0.0.1:" + std::to_string(port) + "/live/engine");
    std::unique_ptr<BasicOutputHandler> handler(newSimpleOutput(&window));

    // The outcome is judged by the stop code that arrives through the event loop, not by the
    // return value.
    handler->BeginStream(window.GetStreamService());
    ASSERT_TRUE(processEventsUntil([&] { return !window.stopCodes.empty(); }, 20s));
    // Comparing the whole list also catches a failure that is reported twice.
    EXPECT_EQ(window.stopCodes, std::vector<int>{OBS_OUTPUT_CONNECT_FAILED});
    EXPECT_EQ(window.startCount, 0);
    EXPECT_FALSE(handler->Active());
    EXPECT_FALSE(handler->StreamActive());
}

TEST_F(OutputFixture, EndOfAStreamStillConnectingCutsTheConnectShort)
{
    // The server takes the connection and never answers: the output connects
    // until its time-out, seconds away.
    SilentTcpServer server;
    window.usePushUrl("rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live/engine");
    std::unique_ptr<BasicOutputHandler> handler(newSimpleOutput(&window));

    ASSERT_TRUE(handler->BeginStream(window.GetStreamService()));
    // The stop must hit a connect that is under way, so the test waits until the server has really
    // been reached.
    ASSERT_TRUE(server.waitForClient(10s));
    EXPECT_TRUE(handler->StreamRunning());
    EXPECT_TRUE(handler->Active()) << "a handler whose stream connects would be replaced";
    EXPECT_FALSE(handler->BeginStream(window.GetStreamService())) << "a second start while it connects";

    handler->EndStream();
    EXPECT_FALSE(handler->StreamRunning()) << "the connect goes on";
    ASSERT_TRUE(processEventsUntil([&] { return !window.stopCodes.empty(); }, 5s));
    // A stop asked for by the caller ends with success and not with a connect failure, although
    // the stream never started.
    EXPECT_EQ(window.stopCodes, std::vector<int>{OBS_OUTPUT_SUCCESS});
    EXPECT_EQ(window.startCount, 0);
    EXPECT_FALSE(handler->Active());

    // An output stopped that way starts again.
    window.usePushUrl(rtmp.url() + "/engine");
    ASSERT_TRUE(handler->BeginStream(window.GetStreamService()));
    EXPECT_TRUE(processEventsUntil([&] { return window.startCount == 1; }, 15s));
    handler->EndStream();
    // The list holds two codes by now: one from the connect cut short and one from this stream.
    EXPECT_TRUE(processEventsUntil([&] { return window.stopCodes.size() == 2; }, 15s));
}

TEST_F(OutputFixture, DelayedStreamReportsItsDelayAndOneStopClearsEveryFlag)
{
    setProfile("Output", "DelayEnable", "true");
    // One second instead of the default 20 keeps the test short and gives a value the slots can be
    // checked against.
    setProfile("Output", "DelaySec", "1");
    window.usePushUrl(rtmp.url() + "/engine");
    std::unique_ptr<BasicOutputHandler> handler(newSimpleOutput(&window));

    ASSERT_TRUE(handler->BeginStream(window.GetStreamService()));
    ASSERT_TRUE(processEventsUntil([&] { return !window.delayStarts.empty(); }, 10s));
    EXPECT_EQ(window.delayStarts, std::vector<int>{1});
    EXPECT_TRUE(handler->delayPending);
    EXPECT_TRUE(handler->Active());
    // The delay is announced before the data has to reach the server, so the test waits for the
    // publish and then stops a stream that is really being sent.
    ASSERT_TRUE(rtmp.waitForPublishes(1, 15s));

    handler->EndStream();
    ASSERT_TRUE(processEventsUntil([&] { return !window.stopCodes.empty(); }, 15s));
    EXPECT_EQ(window.delayStops, std::vector<int>{1});
    EXPECT_EQ(window.stopCodes, std::vector<int>{0});
    EXPECT_FALSE(handler->delayPending);
    EXPECT_FALSE(handler->streamActive);
    EXPECT_FALSE(handler->Active());
}

TEST_F(OutputFixture, AdvancedOutputWiresTracksAndEncodersAsTheProfileSays)
{
    setProfile("Output", "Mode", "Advanced");
    setProfile("AdvOut", "Encoder", "ffmpeg_nvenc"); // not on this platform: x264 stands in
    setProfile("AdvOut", "RecEncoder", "obs_x264");
    // The value is a bit mask: 5 is 1 + 4, so bits 0 and 2 are set, which are entries 0 and 2 of
    // trackAudioEncoders.
    setProfile("AdvOut", "RecTracks", "5"); // tracks 1 and 3
    // Unlike RecTracks this is a plain number counted from 1, so 3 means entry 2 of
    // trackAudioEncoders.
    setProfile("AdvOut", "TrackIndex", "3");
    setProfile("AdvOut", "Track1Name", "Mic");
    std::ofstream(profileFolder.path() + "/recordEncoder.json") << R"({"bitrate": 4321})";
    window.usePushUrl("rtmp://127.0.0.1:" + std::to_string(freeTcpPort()) + "/live/engine");

    std::unique_ptr<AdvancedOutput> handler(newAdvancedOutput(&window));
    handler->BeginStream(window.GetStreamService());
    // No server is needed, as the start attempt alone wires the outputs. Its stop code shows the
    // attempt is over before the wiring is read.
    ASSERT_TRUE(processEventsUntil([&] { return !window.stopCodes.empty(); }, 20s));

    EXPECT_STREQ(obs_encoder_get_id(handler->streamVideoEncoder), "obs_x264");
    EXPECT_EQ(engine.countLog("'ffmpeg_nvenc' is not available here; using 'obs_x264'"), 1u);

    // The stream output carries its one track in slot 0. The file output fills its slots without
    // gaps: track 1 goes to slot 0, track 3 to slot 1, and slot 2 stays empty.
    EXPECT_EQ(obs_output_get_audio_encoder(handler->streamOutput, 0), handler->trackAudioEncoders[2].Get());
    EXPECT_EQ(obs_output_get_audio_encoder(handler->fileOutput, 0), handler->trackAudioEncoders[0].Get());
    EXPECT_EQ(obs_output_get_audio_encoder(handler->fileOutput, 1), handler->trackAudioEncoders[2].Get());
    EXPECT_EQ(obs_output_get_audio_encoder(handler->fileOutput, 2), nullptr);
    EXPECT_STREQ(obs_encoder_get_name(handler->trackAudioEncoders[0]), "Mic");
    // Track 2 has no name in the profile, so its encoder gets the numbered one; it exists although
    // neither output uses it.
    EXPECT_STREQ(obs_encoder_get_name(handler->trackAudioEncoders[1]), "Track2");

    EXPECT_EQ(obs_output_get_video_encoder(handler->fileOutput), handler->recordVideoEncoder.Get());
    OBSDataAutoRelease recordSettings = obs_encoder_get_settings(handler->recordVideoEncoder);
    // The number differs from the bitrates in the profile defaults, so it can only have come from
    // recordEncoder.json.
    EXPECT_EQ(obs_data_get_int(recordSettings, "bitrate"), 4321);
}

TEST_F(OutputFixture, SecondStartOfARunningStreamIsRefusedAndTheStreamCarriesOn)
{
    window.usePushUrl(rtmp.url() + "/engine");
    std::unique_ptr<BasicOutputHandler> handler(newSimpleOutput(&window));
    ASSERT_TRUE(handler->BeginStream(window.GetStreamService()));
    ASSERT_TRUE(processEventsUntil([&] { return window.startCount == 1; }, 15s));

    // Started again, the output's module would wait for its own stream to end.
    EXPECT_FALSE(handler->BeginStream(window.GetStreamService()));
    // More than 30 further frames, about a second at 30 fps, show that the refused start did not
    // stall the running stream.
    const int frames = obs_output_get_total_frames(handler->streamOutput);
    EXPECT_TRUE(processEventsUntil(
        [&] { return obs_output_get_total_frames(handler->streamOutput) > frames + 30; }, 15s));

    handler->EndStream();
    ASSERT_TRUE(processEventsUntil([&] { return !window.stopCodes.empty(); }, 15s));
    EXPECT_EQ(window.stopCodes, std::vector<int>{0});
    // Counts on both sides are checked: the window heard of one start, and the server saw one
    // publish.
    EXPECT_EQ(window.startCount, 1);
    EXPECT_EQ(rtmp.publishes(), 1u) << "a second stream reached the server";
}
