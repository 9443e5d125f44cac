#pragma once

// The stand-in camera's side in a test: a folder of node files that the
// preloaded libquorvel_camera_standin.so answers for (see CameraStandIn.cpp),
// and the hand that plugs, unplugs, holds busy and damages them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvel::test {

// The stand-in library to preload.
std::string cameraStandInLibrary();

// For a test program whose own process is the one with the cameras: starts
// the process again with the stand-in preloaded (once, before main when
// called from a static initialiser), serving a folder of the process's own,
// which it returns; the folder goes when the process ends.
std::string preloadCameraStandIn();

struct StandInCamera {
    std::string card = "USB Camera";
    std::string bus = "usb-0000:00:14.0-1";
    uint32_t colour = 0x3366cc; // RGB
    // Lines as the node file takes them: "mode=MJPG 1920x1080 30",
    // "stepwise=YUYV 160x120-1280x720 16x8 30 15", "continuous=...",
    // "current=YUYV 640x480 30".
    std::vector<std::string> modes;
    bool busy = false;
    unsigned damaged = 0; // raising it damages that many more MJPEG frames
};

// A common USB webcam: YUYV 640x480 at 30 fps and 1280x720 at only 10,
// MJPEG 640x480, 1280x720 and 1920x1080 at 30; it starts in YUYV 640x480.
StandInCamera usbWebcam();

class CameraFolder {
public:
    explicit CameraFolder(std::string folder); // created when missing
    const std::string& path() const { return folder_; }

    // The environment that makes a program see this folder's cameras: the
    // preload, the stand-in's folder and the camera module's device folder.
    std::map<std::string, std::string> environment() const;

    // Writes videoN (the capture node) and video<N+1> (its metadata node).
    // The files are replaced in one step, so a program never reads half.
    void plug(int node, const StandInCamera& camera);
    void unplug(int node); // both nodes
    void update(int node, const StandInCamera& camera); // the capture node only: busy, damage
    std::string node(int number) const { return folder_ + "/video" + std::to_string(number); }

private:
    void write(int node, const StandInCamera& camera, bool meta);

    std::string folder_;
    std::map<int, std::string> plugs_; // node -> the plug it belongs to
    unsigned plugCount_ = 0;
};

} // namespace quorvel::test
