// The status bar follows a real stream, and the stream carries on by itself
// when the RTMP server goes away and comes back; frames the renderer was too
// late for count as dropped.

#include "LiveArgs.h"
#include "OutputHandlers.h"
#include "StatusBar.h"
#include "StreamingFixture.h"

#include <QLabel>
#include <QRegularExpression>

#include <util/platform.h>

#include <memory>

using namespace quorvel::test;

namespace {

QString labelText(const QWidget* widget, int index)
{
    return widget->findChildren<QLabel*>().value(index)->text();
}

// "码率：1234kb/s" → 1234; -1 for anything else.
double shownKbps(const OBSBasicStatusBar& bar)
{
    QString text = labelText(&bar, 1);
    if (!text.startsWith("码率：") || !text.endsWith("kb/s"))
        return -1;
    bool ok = false;
    const double kbps = text.mid(3, text.size() - 7).toDouble(&ok);
    return ok ? kbps : -1;
}

// Streams to the fixture's server under `key`; false when it didn't start.
bool startStream(StreamingFixture& fixture, BasicOutputHandler& handler, const std::string& key)
{
    fixture.window.usePushUrl(fixture.rtmp.url() + "/" + key);
    return handler.BeginStream(fixture.window.GetStreamService()) &&
           processEventsUntil([&] { return fixture.window.startCount == 1; }, 15s);
}

} // namespace

TEST_F(StreamingFixture, StatusBarShowsTheLiveStreamAndTheStreamSurvivesAServerRestart)
{
    setProfile("SimpleOutput", "VBitrate", "800");
    setProfile("Output", "RetryDelay", "1");
    LiveArgs strip;
    window.setLiveArgs(&strip);

    std::unique_ptr<BasicOutputHandler> handler(newSimpleOutput(&window));
    ASSERT_TRUE(startStream(*this, *handler, "engine"));

    OBSBasicStatusBar bar(&window);
    bar.OnStreamBegin(handler->streamOutput);

    // Every sample the bar shows stays near the configured rate: no stale
    // or wrapped byte counts, also across the reconnect.
    std::vector<double> samples;
    auto sampled = [&] {
        const double kbps = shownKbps(bar);
        if (kbps > 0 && (samples.empty() || samples.back() != kbps))
            samples.push_back(kbps);
        return kbps;
    };

    ASSERT_TRUE(processEventsUntil([&] { return sampled() > 0; }, 10s)) << labelText(&bar, 1).toStdString();
    EXPECT_EQ(labelText(&bar, 2), "FPS：30");
    EXPECT_EQ(labelText(&strip, 1), labelText(&bar, 1));

    rtmp.stop();
    rtmp.start();
    ASSERT_TRUE(rtmp.waitForPublishes(2, 30s)) << "the output did not publish again";

    // The reconnected output counts its bytes from 0 again. Sample right
    // away (the refresh samples every second tick), while the new count is
    // still below the one of the last sample.
    obs_output_t* output = handler->streamOutput;
    ASSERT_TRUE(waitUntil([&] { return obs_output_get_total_bytes(output) > 0; }, 10s));
    bar.UpdateStatusBar();
    bar.UpdateStatusBar();
    sampled();
    EXPECT_GE(shownKbps(bar), 0) << labelText(&bar, 1).toStdString();

    const uint64_t bytesAfterReconnect = obs_output_get_total_bytes(output);
    EXPECT_TRUE(processEventsUntil(
        [&] {
            sampled();
            return obs_output_get_total_bytes(output) > bytesAfterReconnect + 100000;
        },
        15s));
    const size_t samplesBefore = samples.size();
    EXPECT_TRUE(processEventsUntil([&] { return sampled() > 0 && samples.size() > samplesBefore; }, 10s));

    EXPECT_TRUE(window.stopCodes.empty()) << "the stream stopped with " << window.stopCodes.front();
    EXPECT_TRUE(handler->streamActive);
    for (double kbps : samples)
        EXPECT_LT(kbps, 800 * 4) << "a sample far above the stream's rate";

    handler->EndStream();
    ASSERT_TRUE(processEventsUntil([&] { return !window.stopCodes.empty(); }, 15s));
    bar.OnStreamEnd();
    EXPECT_EQ(labelText(&bar, 1), "码率：0kb/s");
    EXPECT_EQ(labelText(&bar, 2), "FPS：0");
}

namespace {

// Makes libobs's renderer miss its frames: every frame of the canvas takes
// longer than a frame's time to draw, as a slow machine's software renderer
// does, and libobs repeats the previous frame for the ones it missed.
class SlowRendering {
public:
    SlowRendering() { obs_add_main_render_callback(draw, nullptr); }
    ~SlowRendering() { obs_remove_main_render_callback(draw, nullptr); }
    SlowRendering(const SlowRendering&) = delete;
    SlowRendering& operator=(const SlowRendering&) = delete;

private:
    static void draw(void*, uint32_t, uint32_t) { os_sleep_ms(70); }
};

// "丢帧：12 (3.4%)" → 12; -1 for anything else.
int shownDroppedFrames(const QWidget* widget)
{
    static const QRegularExpression figure(QStringLiteral("^丢帧：(\\d+) \\("));
    const QRegularExpressionMatch match = figure.match(labelText(widget, 3));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

TEST_F(StreamingFixture, DroppedFramesCountTheFramesRenderingWasLateFor)
{
    setProfile("SimpleOutput", "VBitrate", "800");
    LiveArgs strip;
    window.setLiveArgs(&strip);

    std::unique_ptr<BasicOutputHandler> handler(newSimpleOutput(&window));
    ASSERT_TRUE(startStream(*this, *handler, "lagging"));
    OBSBasicStatusBar bar(&window);
    bar.OnStreamBegin(handler->streamOutput);

    {
        SlowRendering slow;
        EXPECT_TRUE(processEventsUntil([&] { return shownDroppedFrames(&strip) > 0; }, 20s))
            << labelText(&strip, 3).toStdString();
    }
    EXPECT_EQ(labelText(&bar, 3), labelText(&strip, 3));

    handler->EndStream();
    ASSERT_TRUE(processEventsUntil([&] { return !window.stopCodes.empty(); }, 15s));
    bar.OnStreamEnd();
    EXPECT_GT(engine.countLog("lagged frames due to rendering lag"), 0u) << "libobs saw no rendering lag";
}

namespace {

// "丢帧：12 (3.4%)" → 3.4; -1 for anything else.
double shownDroppedPercent(const QWidget* widget)
{
    static const QRegularExpression figure(QStringLiteral("^丢帧：\\d+ \\((\\d+\\.\\d)%\\)$"));
    const QRegularExpressionMatch match = figure.match(labelText(widget, 3));
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

} // namespace

// libobs counts a reconnected output's frames from zero, the lagged frames
// from the broadcast's start: the share shown after a reconnect is over the
// whole broadcast for both, not the lag of minutes over the frames of seconds.
TEST_F(StreamingFixture, DroppedFramesAfterAReconnectCountOverTheWholeBroadcast)
{
    setProfile("SimpleOutput", "VBitrate", "800");
    setProfile("Output", "RetryDelay", "1");
    LiveArgs strip;
    window.setLiveArgs(&strip);

    std::unique_ptr<BasicOutputHandler> handler(newSimpleOutput(&window));
    ASSERT_TRUE(startStream(*this, *handler, "reconnecting"));
    OBSBasicStatusBar bar(&window);
    bar.OnStreamBegin(handler->streamOutput);
    obs_output_t* output = handler->streamOutput;

    // Some lag, then a steady stream of many more frames.
    {
        SlowRendering slow;
        ASSERT_TRUE(processEventsUntil([&] { return shownDroppedFrames(&bar) >= 40; }, 30s))
            << labelText(&bar, 3).toStdString();
    }
    ASSERT_TRUE(processEventsUntil([&] { return obs_output_get_total_frames(output) >= 300; }, 30s));
    bar.UpdateStatusBar();
    const double before = shownDroppedPercent(&bar);
    const int lagged = shownDroppedFrames(&bar);
    ASSERT_GE(before, 0) << labelText(&bar, 3).toStdString();

    rtmp.stop();
    rtmp.start();
    ASSERT_TRUE(rtmp.waitForPublishes(2, 30s)) << "the output did not publish again";
    // The new connection's first frames: fewer than the lag counted so far.
    ASSERT_TRUE(processEventsUntil([&] { return obs_output_get_total_frames(output) > 0; }, 10s));
    ASSERT_LT(obs_output_get_total_frames(output), lagged) << "sampled too late to tell";
    bar.UpdateStatusBar();
    const double after = shownDroppedPercent(&bar);
    EXPECT_GE(after, 0) << labelText(&bar, 3).toStdString();
    EXPECT_LE(after, before + 5.0) << "after the reconnect: " << labelText(&bar, 3).toStdString() << ", before: "
                                   << before << "%";

    handler->EndStream();
    ASSERT_TRUE(processEventsUntil([&] { return !window.stopCodes.empty(); }, 15s));
    bar.OnStreamEnd();
}
