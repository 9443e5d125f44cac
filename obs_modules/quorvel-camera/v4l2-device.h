#pragma once

// Video4Linux2 cameras: the list of capture devices, and one device streaming
// its frames into a libobs source from a thread of its own, which follows the
// camera when it is unplugged and plugged back, or held by another program.

#include <obs-module.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::camera {

struct CameraDevice {
    std::string path; // <device folder>/videoN
    std::string name; // the device's name, numbered where two cameras share it
    bool busy = false; // another program holds it
};

// Where the device nodes are: /dev, or $QUORVEL_CAMERA_DEVICE_DIR.
std::string deviceFolder();

// Capture devices only (metadata nodes and outputs are left out), in the
// order of their nodes; empty when there is none.
std::vector<CameraDevice> listCameras();

class CameraStream {
public:
    explicit CameraStream(obs_source_t* source);
    ~CameraStream();
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    void start(const std::string& path); // stops what runs first
    void stop();

private:
    enum class Outcome { Stopped, Unplugged, Busy, Failed };
    struct Identity {
        std::string card, bus;
    };

    void join();
    void run(std::string path);
    Outcome capture(const std::string& path, bool& reported);
    std::string findCamera(const std::string& lastPath) const;

    obs_source_t* source_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    int wake_ = -1; // an eventfd the worker waits on beside the device
    Identity identity_; // the worker's: the camera it follows
};

} // namespace quorvel::camera
