#pragma once

// What the engine tests stream: a picture (our image source showing a PNG
// drawn here) in a scene on output channel 0, and a 440 Hz tone on channel 1.

#include <obs.hpp>

#include <string>

class TestScene {
public:
    // Writes the picture into `folder`. libobs must be up with our modules.
    explicit TestScene(const std::string& folder);
    ~TestScene();
    TestScene(const TestScene&) = delete;
    TestScene& operator=(const TestScene&) = delete;

private:
    OBSSceneAutoRelease scene;
    OBSSourceAutoRelease picture;
    OBSSourceAutoRelease tone;
};
