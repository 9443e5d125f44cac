#pragma once

// Video4Linux2 cameras: the list of capture devices, and one device streaming
// its frames into a libobs source from a thread of its own.

#include <obs-module.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::camera {

struct CameraDevice {
    std::string path; // /dev/videoN
    std::string name;
};

// Capture devices only (metadata nodes and outputs are left out); empty when
// there is none.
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
    void join();
    void run(std::string path);

    obs_source_t* source_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
};

} // namespace quorvel::camera
