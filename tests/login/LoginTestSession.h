#pragma once

// What every login test process runs in: a private home, a private temporary
// folder (which also keeps the shared-memory segment of the outside-account
// login private, since Qt derives its system key from a file there) and an X
// server of its own. ctest runs each case in a process of its own.

#include "TestSupport.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

class LoginTestSession {
public:
    LoginTestSession()
        : privateTmp(usePrivateTmp(home))
    {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

private:
    static bool usePrivateTmp(const quorvel::test::TempHome& home)
    {
        const std::string tmp = home.path() + "/tmp";
        ::mkdir(tmp.c_str(), 0700);
        return ::setenv("TMPDIR", tmp.c_str(), 1) == 0;
    }

    quorvel::test::TempHome home;
    bool privateTmp;
    quorvel::test::XvfbServer xvfb;
};
