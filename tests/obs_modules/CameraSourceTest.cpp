/*
 * Checks the camera source on a machine with no video devices: its device list is empty, and a
 * source given either no device or a missing one still gets created but renders nothing opaque.
 * Where /dev does hold a video node the test skips itself, as its expectations would depend on the
 * hardware.
 */
#include "ObsTestEngine.h"

#include <obs.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <cstring>

using namespace quorvel::test;

namespace {

bool machineHasVideoDevices()
{
    DIR* dir = ::opendir("/dev");
    bool found = false;
    // If /dev cannot be opened, dir is null, the loop never runs and the answer is no devices.
    while (dir && !found)
        if (const dirent* entry = ::readdir(dir))
            found = std::strncmp(entry->d_name, "video", 5) == 0;
        else
            break;
    if (dir)
        ::closedir(dir);
    return found;
}

} // namespace

// The device dialog disables confirm on an empty list; a stored device that
// is gone leaves the camera empty with a log line.
TEST(CameraSource, WithoutADeviceTheListIsEmptyAndTheSourceEmpty)
{
    if (machineHasVideoDevices())
        GTEST_SKIP() << "this machine has video devices";
    ObsTestEngine engine;

    obs_properties_t* props = obs_get_source_properties("dshow_input");
    obs_property_t* list = obs_properties_get(props, "video_device_id");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(obs_property_get_type(list), OBS_PROPERTY_LIST);
    EXPECT_EQ(obs_property_list_item_count(list), 0u);
    obs_properties_destroy(props);

    for (const char* device : {"", "/dev/video7"}) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "video_device_id", device);
        OBSSourceAutoRelease camera = obs_source_create("dshow_input", "camera", settings, nullptr);
        ASSERT_NE(camera.Get(), nullptr);
        // The channel holds its own reference to the source, so it is emptied again before the
        // next device is tried.
        obs_set_output_source(0, camera);
        EXPECT_EQ(engine.render(camera, 16, 16).countOpaque(), 0u) << device;
        obs_set_output_source(0, nullptr);
    }
    EXPECT_TRUE(engine.waitForLog("camera '/dev/video7': cannot open the device", 5000ms, LOG_WARNING));
}
