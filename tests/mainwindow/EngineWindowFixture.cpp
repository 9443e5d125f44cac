/*
 * Sets up an engine test's surroundings: the default profile on disk, standard error diverted to a
 * temporary file, and the real main window. The helpers share no variables; a profile reaches the
 * engine only as a file, so it is written before the window opens.
 */
#include "EngineWindowFixture.h"

#include "GuiDriver.h"
#include "ObsManager.h"
#include "Platform.h"
#include "TestSupport.h"
#include "mainwindow.h"

#include <QTest>

#include <util/platform.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace quorvel::test {

std::string profileFolder()
{
    char path[512];
    // A result below 1 counts as failure and gives an empty path, with no folder made.
    if (userConfigPath(path, sizeof(path), "QuorvelCastrel/basic/profiles/Untitled") < 1)
        return {};
    os_mkdirs(path);
    return path;
}

void writeProfile(const std::string& iniText)
{
    std::ofstream(profileFolder() + "/basic.ini") << iniText;
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

StderrCapture::StderrCapture()
{
    char name[] = "/tmp/quorvel-stderr-XXXXXX";
    const int fd = mkstemp(name);
    // Copied only now, because mkstemp fills in the X's in place.
    path_ = name;
    std::fflush(stderr);
    savedFd_ = dup(STDERR_FILENO);
    // Redirecting the descriptor itself also catches what C libraries write, not just std::cerr.
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    dup2(savedFd_, STDERR_FILENO);
    close(savedFd_);
    // Descriptor 2 is restored by now, so this reaches the original standard error; text() reads
    // by path, so the unlink comes last.
    std::cerr << text();
    unlink(path_.c_str());
}

std::string StderrCapture::text() const
{
    std::fflush(stderr);
    return readFile(path_);
}

mainwindow* openMainWindowWithEngine()
{
    ObsManager::instance()->showMainWindow();
    mainwindow* window = ObsManager::currentMainWindow();
    // A null window skips both waits and is returned as null.
    if (window && !QTest::qWaitForWindowExposed(window))
        return nullptr;
    // With its overlay and statistics windows, which come a moment later.
    if (window && !gui::waitFor([&] { return window->bulletScreen != nullptr; }))
        return nullptr;
    return window;
}

} // namespace quorvel::test
