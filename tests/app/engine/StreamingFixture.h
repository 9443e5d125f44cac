#pragma once

// Everything a streaming test needs: libobs under its own Xvfb with our
// modules, a Qt application, a stand-in main window with a fresh profile, the
// local RTMP server and a scene with a picture and a tone.

#include "EngineTestWindow.h"
#include "ObsTestEngine.h"
#include "RtmpServer.h"
#include "TestScene.h"

#include <gtest/gtest.h>

#include <QApplication>

struct StreamingFixture : testing::Test {
    static quorvel::test::ObsEngineOptions videoOptions()
    {
        quorvel::test::ObsEngineOptions options;
        options.width = 640;
        options.height = 360;
        options.fps = 30;
        return options;
    }

    quorvel::test::ObsTestEngine engine{videoOptions()};
    int argc = 1;
    char name[8] = "engine";
    char* argv[1] = {name};
    QApplication app{argc, argv};
    quorvel::test::TempDir profileFolder;
    EngineTestWindow window{profileFolder.path()};
    quorvel::test::RtmpServer rtmp;
    TestScene scene{profileFolder.path()};

    void setProfile(const char* section, const char* key, const char* value)
    {
        config_set_string(window.GetProfileConfig(), section, key, value);
    }
};
