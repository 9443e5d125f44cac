#include "Guard.h"
#include "v4l2-device.h"

#include <obs-module.h>

#include <memory>
#include <string>

using quorvel::camera::CameraStream;
using quorvel::obs::guarded;

namespace {

constexpr const char* kVideoDeviceId = "video_device_id";

// update runs on the video thread (deferred by libobs), properties on the
// GUI thread; the stream owns its capture thread.
struct dshow_input {
    obs_source_t* source = nullptr;
    std::unique_ptr<CameraStream> stream;
    std::string device;
};

const char* dshow_input_get_name(void*)
{
    return obs_module_text("VideoCaptureDevice");
}

void dshow_input_update(void* data, obs_data_t* settings)
{
    guarded("dshow_input update", [&] {
        auto* context = static_cast<dshow_input*>(data);
        const std::string device = obs_data_get_string(settings, kVideoDeviceId);
        if (device == context->device)
            return;
        context->device = device;
        context->stream->start(device);
    });
}

void* dshow_input_create(obs_data_t* settings, obs_source_t* source)
{
    return guarded("dshow_input create", [&]() -> void* {
        auto context = std::make_unique<dshow_input>();
        context->source = source;
        context->stream = std::make_unique<CameraStream>(source);
        dshow_input_update(context.get(), settings);
        return context.release();
    });
}

void dshow_input_destroy(void* data)
{
    delete static_cast<dshow_input*>(data);
}

obs_properties_t* dshow_input_properties(void*)
{
    return guarded("dshow_input properties", [&]() -> obs_properties_t* {
        obs_properties_t* props = obs_properties_create();
        obs_property_t* list = obs_properties_add_list(props, kVideoDeviceId, obs_module_text("Device"),
                                                       OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
        // A camera another program holds says so: it is taken once let go of.
        for (const auto& camera : quorvel::camera::listCameras()) {
            const std::string label = camera.busy ? camera.name + obs_module_text("HeldElsewhere") : camera.name;
            obs_property_list_add_string(list, label.c_str(), camera.path.c_str());
        }
        return props;
    });
}

} // namespace

struct obs_source_info dshow_input_info = [] {
    obs_source_info info = {};
    info.id = "dshow_input";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_ASYNC_VIDEO | OBS_SOURCE_DO_NOT_DUPLICATE;
    info.get_name = dshow_input_get_name;
    info.create = dshow_input_create;
    info.destroy = dshow_input_destroy;
    info.update = dshow_input_update;
    info.get_properties = dshow_input_properties;
    info.icon_type = OBS_ICON_TYPE_CAMERA;
    return info;
}();
