#include "CameraStandIn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace quorvel::test {

std::string cameraStandInLibrary()
{
    return QUORVEL_CAMERA_STANDIN_LIB;
}

StandInCamera usbWebcam()
{
    StandInCamera camera;
    camera.modes = {"mode=YUYV 640x480 30", "mode=YUYV 1280x720 10", "mode=MJPG 640x480 30",
                    "mode=MJPG 1280x720 30", "mode=MJPG 1920x1080 30", "current=YUYV 640x480 30"};
    return camera;
}

CameraFolder::CameraFolder(std::string folder)
    : folder_(std::move(folder))
{
    ::mkdir(folder_.c_str(), 0755);
}

std::map<std::string, std::string> CameraFolder::environment() const
{
    return {{"LD_PRELOAD", cameraStandInLibrary()},
            {"QUORVEL_CAMERA_STANDIN_DIR", folder_},
            {"QUORVEL_CAMERA_DEVICE_DIR", folder_}};
}

void CameraFolder::write(int number, const StandInCamera& camera, bool meta)
{
    const std::string target = node(number), temporary = folder_ + "/.writing";
    {
        std::ofstream out(temporary, std::ios::trunc);
        char colour[16];
        std::snprintf(colour, sizeof colour, "%06x", camera.colour & 0xffffff);
 out << "plug=" << plugs_[number] << "\ncard=" << camera.card << "\nbus=" << camera.bus << "\ncolour=" << colour
            << "\nmeta=" << (meta ? 1 : 0) << "\nbusy=" << (camera.busy ? 1 : 0) << "\ndamaged=" << camera.damaged
            << "\n";
        for (const auto& mode : camera.modes)
            out << mode << "\n";
        if (!out)
            throw std::runtime_error("cannot write " + temporary);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        throw std::runtime_error("cannot write " + target);
}

void CameraFolder::plug(int number, const StandInCamera& camera)
{
    plugs_[number] = plugs_[number + 1] = std::to_string(::getpid()) + "-" + std::to_string(++plugCount_);
    write(number + 1, camera, true);
    write(number, camera, false);
}

void CameraFolder::unplug(int number)
{
    ::unlink(node(number).c_str());
    ::unlink(node(number + 1).c_str());
}

void CameraFolder::update(int number, const StandInCamera& camera)
{
    write(number, camera, false);
}

} // namespace quorvel::test
