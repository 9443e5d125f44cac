// A broadcast whose profile asks for more audio tracks than RTMP carries: the
// host is told, once, and the stream carries the first track.

#include "Ffprobe.h"
#include "GoLiveTestSupport.h"
#include "OutputHandlers.h"
#include "RtmpServer.h"

#include <algorithm>

using namespace quorvel::test;
using namespace quorvel::test::golive;

namespace {

// Switches the window's profile to the advanced output with these keys.
void useAdvancedOutput(mainwindow* window, const std::vector<std::pair<const char*, const char*>>& keys)
{
    // The keys go into the profile first, because the reset below is what puts them to use; the
    // cast then proves that the new handler is the advanced one.
    config_t* profile = window->GetProfileConfig();
    config_set_string(profile, "Output", "Mode", "Advanced");
    for (const auto& [name, value] : keys)
        config_set_string(profile, "AdvOut", name, value);
    ASSERT_TRUE(window->ResetOutputHandler());
    ASSERT_NE(dynamic_cast<AdvancedOutput*>(window->outputHandler.get()), nullptr);
}

TEST(StreamProfileTest, MoreAudioTracksThanTheStreamCarriesAreToldOnceAndTheFirstIsStreamed)
{
    RtmpServer rtmp;
    CastrelSim sim({}, rtmp.url());
    mainwindow* window = signedInWindow(sim);
    ASSERT_NE(window, nullptr);
    useAdvancedOutput(window, {{"Encoder", "obs_x264"}, {"Multitrack", "true"}, {"TrackCount", "3"}});
    // Listening starts before the broadcast does, so the line logged on going live is counted
    // below.
    LogLines log;

    ASSERT_TRUE(pressStartAndChooseRoom(window));
    QStringList told;
    {
        // The watch covers only the start: its texts are copied out before the block ends, so the
        // question asked on stopping is not among them.
        ModalWatch boxes;
        ASSERT_TRUE(waitFor([&] { return startButton(window)->text() == QStringLiteral("停止直播"); }, 30s));
        ASSERT_TRUE(rtmp.waitForPublishes(1, 20s)) << rtmp.errorLog();
        // Thirty frames out means the stream really runs, and a second notice during the start
        // would have been caught by now.
        ASSERT_TRUE(
            waitFor([&] { return obs_output_get_total_frames(window->outputHandler->streamOutput) >= 30; }, 20s));
        told = boxes.texts();
    }
    // The whole list is compared, so a repeated notice or any other box fails here too.
    EXPECT_EQ(told, QStringList{QStringLiteral("直播推流只能带一条音轨：多音轨设置中只有音轨1会被推送")});
    EXPECT_EQ(log.times(QStringLiteral("推流只能带一条音轨")).size(), 1u);
    // The answer is set up before the click that brings up the question.
    const Answer stop = answerMessageBox(QStringLiteral("confirmButton"));
    click(startButton(window));
    ASSERT_TRUE(waitShown(stop));
    ASSERT_TRUE(waitFor([&] { return startButton(window)->text() == QStringLiteral("开始直播"); }, 20s));

    const ProbeResult probe = ffprobe(rtmp.recordings().front());
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_NE(probe.stream("video"), nullptr);
    // Three tracks are asked for above; exactly one must arrive, so neither three nor none passes.
    EXPECT_EQ(std::count_if(probe.streams.begin(), probe.streams.end(),
                            [](const ProbedStream& stream) { return stream.codecType == "audio"; }),
              1);
}

} // namespace
