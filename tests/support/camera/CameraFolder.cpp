/*
 * Writes the text files that describe camera nodes and gets the library that reads them loaded,
 * into this process or into a child. preloadCameraStandIn() restarts the running program with the
 * variables set, while environment() returns the same variables for a program started later.
 * plug(), update() and unplug() write and remove the files, and a plugged camera takes two
 * neighbouring numbers.
 */
#include "CameraStandIn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fstream>
#include <stdexcept>

namespace quorvel::test {

std::string cameraStandInLibrary()
{
    return QUORVEL_CAMERA_STANDIN_LIB;
}

// Passes through here twice: the first call sets the variables and starts the program again, the
// second finds the library in LD_PRELOAD and returns the folder. Call it early, since whatever ran
// before it is lost and runs again.
std::string preloadCameraStandIn()
{
    const std::string library = cameraStandInLibrary();
    const char* preload = std::getenv("LD_PRELOAD");
    const char* folder = std::getenv("QUORVEL_CAMERA_STANDIN_DIR");
    if (preload && folder && std::string(preload).find(library) != std::string::npos) {
        // The static makes the clean-up register once, however often the function is called.
        static const bool cleanup = [] {
            std::atexit([] {
                const std::string dir = std::getenv("QUORVEL_CAMERA_STANDIN_DIR");
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            });
            return true;
        }();
        (void)cleanup;
        return folder;
    }
    const char* temporary = std::getenv("TMPDIR");
    const std::string own = std::string(temporary && *temporary ? temporary : "/tmp") + "/quorvel-cameras-" +
                            std::to_string(::getpid());
    ::mkdir(own.c_str(), 0755);
    ::setenv("LD_PRELOAD", library.c_str(), 1);
    ::setenv("QUORVEL_CAMERA_STANDIN_DIR", own.c_str(), 1);
    ::setenv("QUORVEL_CAMERA_DEVICE_DIR", own.c_str(), 1);
    // The arguments are separated by zero bytes here, so splitting on them keeps spaces and empty
    // arguments intact.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(cmdline, argument, '\0');)
        arguments.push_back(argument);
    // Pointers are taken only after the list is complete, since a growing vector could move the
    // strings.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    std::perror("cannot start again with the camera stand-in");
    std::abort();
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

// Writes under a name no camera uses and renames it, so a reader sees the whole old file or the
// whole new one. The inner block closes the stream before the rename.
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
    // A fresh ID for each plug, such as 4242-1 and then 4242-2, tells open descriptors that this
    // is another device. Both nodes share it.
    plugs_[number] = plugs_[number + 1] = std::to_string(::getpid()) + "-" + std::to_string(++plugCount_);
    // The capture node comes last, so whoever sees it finds its metadata neighbour already there.
    write(number + 1, camera, true);
    write(number, camera, false);
}

void CameraFolder::unplug(int number)
{
    ::unlink(node(number).c_str());
    ::unlink(node(number + 1).c_str());
}

// Keeps the ID of the last plug(), so descriptors that are already open stay valid.
void CameraFolder::update(int number, const StandInCamera& camera)
{
    write(number, camera, false);
}

} // namespace quorvel::test
