#include "ObsTestEngine.h"
#include "PulseServer.h"

#include <obs.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

using namespace quorvel::test;

namespace {

std::vector<std::string> deviceIds(const char* sourceId)
{
    std::vector<std::string> ids;
    obs_properties_t* props = obs_get_source_properties(sourceId);
    obs_property_t* list = obs_properties_get(props, "device_id");
    for (size_t i = 0; list && i < obs_property_list_item_count(list); ++i)
        ids.push_back(obs_property_list_item_string(list, i));
    obs_properties_destroy(props);
    return ids;
}

struct Listener {
    std::atomic<size_t> frames{0};
    std::atomic<float> peak{0.0f};

    static void callback(void* param, obs_source_t*, const audio_data* audio, bool)
    {
        auto* self = static_cast<Listener*>(param);
        self->frames += audio->frames;
        if (!audio->data[0])
            return;
        const auto* samples = reinterpret_cast<const float*>(audio->data[0]);
        for (uint32_t i = 0; i < audio->frames; ++i)
            if (std::fabs(samples[i]) > self->peak)
                self->peak = std::fabs(samples[i]);
    }
};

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

    OBSSourceAutoRelease desktop = makeCapture("wasapi_output_capture", "default");
    Listener listener;
    obs_source_add_audio_capture_callback(desktop, &Listener::callback, &listener);
    obs_set_output_source(1, desktop);

    auto tone = pulse.playTone(3.0);
    EXPECT_TRUE(waitUntil([&] { return listener.peak > 0.2f; }, 10000ms)) << "peak " << listener.peak;

    obs_set_output_source(1, nullptr);
    obs_source_remove_audio_capture_callback(desktop, &Listener::callback, &listener);
}

TEST(PulseSources, MicrophoneRecordsFromTheChosenSource)
{
    ObsTestEngine engine;
    PulseServer pulse;
    ASSERT_TRUE(pulse.ready());

    OBSSourceAutoRelease microphone = makeCapture("wasapi_input_capture", PulseServer::kSourceName);
    Listener listener;
    obs_source_add_audio_capture_callback(microphone, &Listener::callback, &listener);
    obs_set_output_source(3, microphone);

    // The null source is silent, but it delivers: a second's worth arrives.
    EXPECT_TRUE(waitUntil([&] { return listener.frames > 48000; }, 10000ms)) << "frames " << listener.frames;
    EXPECT_EQ(engine.countLog("cannot", LOG_WARNING), 0u);

    obs_set_output_source(3, nullptr);
    obs_source_remove_audio_capture_callback(microphone, &Listener::callback, &listener);
}

TEST(PulseSources, WithoutASoundServerTheListsAreEmptyAndTheSourcesSilent)
{
    ObsTestEngine engine;
    TempDir nowhere;
    struct NoServer {
        explicit NoServer(const std::string& socket) { ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1); }
        ~NoServer() { ::unsetenv("PULSE_SERVER"); }
    } noServer(nowhere.path() + "/no-server");

    for (const char* id : {"wasapi_input_capture", "wasapi_output_capture"}) {
        EXPECT_TRUE(deviceIds(id).empty()) << id;
        OBSSourceAutoRelease capture = makeCapture(id, "default");
        ASSERT_NE(capture.Get(), nullptr);
        Listener listener;
        obs_source_add_audio_capture_callback(capture, &Listener::callback, &listener);
        obs_set_output_source(1, capture);
        const std::string line = std::string("[") + id + " '" + id + "'] cannot reach the sound server";
        EXPECT_TRUE(waitUntil([&] { return engine.countLog(line) > 0; }, 5000ms)) << id;
        EXPECT_EQ(engine.countLog(line), 1u) << id;
        EXPECT_EQ(listener.peak, 0.0f) << id;
        obs_set_output_source(1, nullptr);
        obs_source_remove_audio_capture_callback(capture, &Listener::callback, &listener);
    }
}
