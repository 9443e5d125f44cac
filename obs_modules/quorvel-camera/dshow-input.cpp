#include "Guard.h"
#include "folder-watch.h"
#include "v4l2-device.h"

#include <obs-module.h>

#include <sys/eventfd.h>

#include <poll.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

using quorvel::camera::CameraStream;
using quorvel::obs::guarded;

namespace {

constexpr const char* kVideoDeviceId = "video_device_id";

// While camera sources exist, a camera plugged or unplugged has them ask for
// their properties again, so an open device dialog lists what is there now.
class DeviceListWatch {
public:
    static DeviceListWatch& instance()
    {
        static DeviceListWatch watch;
        return watch;
    }

    void add(obs_source_t* source)
    {
        std::lock_guard lock(mutex_);
        sources_.insert(source);
        if (thread_.joinable())
            return;
        // Each watching thread has a wake-up of its own: libobs destroys
        // sources on a thread of its own, so the last one may go while the
        // next one comes, and the thread then ending must still hear it.
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ >= 0)
            thread_ = std::thread([this, wake = wake_] { run(wake); });
    }

    void remove(obs_source_t* source)
    {
        std::thread ending;
        int endingWake = -1;
        {
            std::lock_guard lock(mutex_);
            sources_.erase(source);
            if (!sources_.empty() || !thread_.joinable())
                return;
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
            ending = std::move(thread_);
            endingWake = std::exchange(wake_, -1);
        }
        ending.join();
        ::close(endingWake);
    }

private:
    void run(int wake)
    {
        quorvel::camera::FolderWatch watch(quorvel::camera::deviceFolder());
        for (;;) {
            pollfd waiting[2] = {{wake, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
            if (::poll(waiting, watch.fd() >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
                return;
            if (waiting[0].revents)
                return;
            if (!watch.drain(IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB))
                continue;
            std::lock_guard lock(mutex_);
            for (obs_source_t* source : sources_)
                obs_source_update_properties(source);
        }
    }

    std::mutex mutex_;
    std::set<obs_source_t*> sources_;
    std::thread thread_;
    int wake_ = -1; // the running thread's
};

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
        DeviceListWatch::instance().add(source);
        return context.release();
    });
}

void dshow_input_destroy(void* data)
{
    auto* context = static_cast<dshow_input*>(data);
    DeviceListWatch::instance().remove(context->source);
    delete context;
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
