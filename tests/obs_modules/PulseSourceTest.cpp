/*
 * Checks the two audio capture sources against a private sound server: what devices their property
 * lists offer, and whether sound reaches a listener attached to them. Each test starts a libobs
 * engine first, then either a PulseServer or an address where none answers, and only then creates
 * sources. Results arrive asynchronously, so the tests poll the listener's peak or frame count, or
 * the engine's log, up to a time limit.
 */
#include "AudioListener.h"
#include "ObsTestEngine.h"
#include "PulseServer.h"

#include <obs.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvel::test;

namespace {

// A source without a "device_id" property gives an empty result, the same as an empty list;
// otherwise the list's order is kept.
std::vector<std::string> deviceIds(const char* sourceId)
{
    std::vector<std::string> ids;
    obs_properties_t* props = obs_get_source_properties(sourceId);
    obs_property_t* list = obs_properties_get(props, "device_id");
    for (size_t i = 0; list && i < obs_property_list_item_count(list); ++i)
        ids.push_back(obs_property_list_item_string(list, i));
    // The names were copied into strings above, because the properties own the originals and free
    // them here.
    obs_properties_destroy(props);
    return ids;
}

// The id doubles as the source's name, which the log line expected in the last test relies on.
OBSSourceAutoRelease makeCapture(const char* id, const std::string& device)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "device_id", device.c_str());
    return obs_source_create(id, id, settings, nullptr);
}

} // namespace

// The settings dialog and the first start read these lists: "default" first,
// then the devices of the kind (microphones are sources that are not monitors;
// desktop sound is the sinks' monitors).
TEST(PulseSources, ListTheDefaultAndTheDevicesOfTheirKind)
{
    ObsTestEngine engine;
    PulseServer pulse;
    ASSERT_TRUE(pulse.ready());

    const struct {
        const char* id;
        std::vector<std::string> expected;
    } cases[] = {
        {"wasapi_input_capture", {"default", PulseServer::kSourceName}},
        {"wasapi_output_capture", {"default", std::string(PulseServer::kSinkName) + ".monitor"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceIds(c.id), c.expected) << c.id;
}

TEST(PulseSources, DesktopSoundHearsAToneFromTheDefaultSink)
{
    ObsTestEngine engine;
    PulseServer pulse;
    ASSERT_TRUE(pulse.ready());

    // Locals go in reverse order: the listener, then the source, then the server, and the engine
    // last.
    OBSSourceAutoRelease desktop = makeCapture("wasapi_output_capture", "default");
    AudioListener listener(desktop, 1);

    auto tone = pulse.playTone(3.0);
    EXPECT_TRUE(waitUntil([&] { return listener.peak > 0.2f; }, 10000ms)) << "peak " << listener.peak;
}

TEST(PulseSources, MicrophoneRecordsFromTheChosenSource)
{
    ObsTestEngine engine;
    PulseServer pulse;
    ASSERT_TRUE(pulse.ready());

    OBSSourceAutoRelease microphone = makeCapture("wasapi_input_capture", PulseServer::kSourceName);
    AudioListener listener(microphone, 3);

    // The null source is silent, but it delivers: a second's worth arrives.
    EXPECT_TRUE(waitUntil([&] { return listener.frames > 48000; }, 10000ms)) << "frames " << listener.frames;
    EXPECT_EQ(engine.countLog("cannot", LOG_WARNING), 0u);
}

TEST(PulseSources, WithoutASoundServerTheListsAreEmptyAndTheSourcesSilent)
{
    ObsTestEngine engine;
    TempDir nowhere;
    // Points clients at a socket path inside an empty folder for this test's scope. The destructor
    // removes the variable rather than restoring an earlier value.
    struct NoServer {
        explicit NoServer(const std::string& socket) { ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1); }
        ~NoServer() { ::unsetenv("PULSE_SERVER"); }
    } noServer(nowhere.path() + "/no-server");

    for (const char* id : {"wasapi_input_capture", "wasapi_output_capture"}) {
        EXPECT_TRUE(deviceIds(id).empty()) << id;
        OBSSourceAutoRelease capture = makeCapture(id, "default");
        ASSERT_NE(capture.Get(), nullptr);
        AudioListener listener(capture, 1);
        const std::string line = std::string("[") + id + " '" + id + "'] cannot reach the sound server";
        // Waiting for the failure first gives the silence check below its meaning: the source has
        // tried to connect by then.
        EXPECT_TRUE(waitUntil([&] { return engine.countLog(line) > 0; }, 5000ms)) << id;
        EXPECT_EQ(engine.countLog(line), 1u) << id;
        EXPECT_EQ(listener.peak, 0.0f) << id;
    }
}
