#pragma once

// The real main window as the program opens it after a sign-in, on a profile
// the test writes first, with our modules taken from the staged tree. What
// the process writes to standard error (libobs's lines, Qt's messages) is
// kept for the test to read and handed on when the fixture ends.

#include <gtest/gtest.h>

#include <string>

class mainwindow;

namespace quorvel::test {

// The profile folder of the default profile, created if missing.
std::string profileFolder();
// Writes basic.ini of the default profile (INI text) before the engine starts.
void writeProfile(const std::string& iniText);
std::string readFile(const std::string& path);

// Standard error goes to a file while the object lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const;

private:
    std::string path_;
    int savedFd_ = -1;
};

// Opens the main window through the application object; null when it did not
// come up.
mainwindow* openMainWindowWithEngine();

} // namespace quorvel::test
