#pragma once

// libobs for a test: its own X server, the real OpenGL renderer, our modules
// from the staged tree, a log that tests can read, and pixels read back from
// anything the engine renders.
//
// libobs is one engine per process; make one ObsTestEngine per test and keep
// every source and display the test creates in holders declared after it
// (OBSSourceAutoRelease, OBSDisplay), so they are released and destroyed
// before the engine shuts down.

#include "TestSupport.h"

#include <obs.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace quorvel::test {

struct ObsEngineOptions {
    uint32_t width = 320;
    uint32_t height = 240;
    uint32_t fps = 30;
    bool loadModules = true;
    bool windowManager = false; // openbox on the test's X server
    // Module folders as (binary folder, data folder with %module%), searched
    // before the staged tree, as libobs's own default folders are.
    std::vector<std::pair<std::string, std::string>> extraModulePaths;
};

struct LogLine {
    int level; // LOG_ERROR, LOG_WARNING, LOG_INFO, LOG_DEBUG
    std::string text;
};

// An RGBA picture read back from the GPU, rows top to bottom.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    bool empty() const { return rgba.empty(); }
    const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
    // Pixels whose alpha is above the threshold.
    size_t countOpaque(uint8_t alphaAbove = 0) const;
};

class ObsTestEngine {
public:
    explicit ObsTestEngine(ObsEngineOptions options = {});
    ~ObsTestEngine();
    ObsTestEngine(const ObsTestEngine&) = delete;
    ObsTestEngine& operator=(const ObsTestEngine&) = delete;

    _XDisplay* xDisplay() const { return display_; }
    const std::string& xDisplayName() const { return xvfb_->display(); }
    const ObsEngineOptions& options() const { return options_; }

    // Renders the source (its own size, or the given one) into an RGBA
    // texture on the graphics thread's context and reads it back.
    Picture render(obs_source_t* source, uint32_t width = 0, uint32_t height = 0);
    // Waits until render() of the source satisfies the condition; returns the
    // last picture either way.
    Picture renderUntil(obs_source_t* source, const std::function<bool(const Picture&)>& condition,
                        std::chrono::milliseconds timeout = 10000ms, uint32_t width = 0,
                        uint32_t height = 0);

    std::vector<LogLine> logLines() const;
    // Log lines at this level or more severe that contain the text.
    size_t countLog(const std::string& text, int atMost = LOG_DEBUG) const;
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout, int atMost = LOG_DEBUG) const;

private:
    void start();
    void stop();
    static void logHandler(int level, const char* format, va_list args, void* param);

    ObsEngineOptions options_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<XvfbServer> xvfb_;
    _XDisplay* display_ = nullptr;
    bool started_ = false;

    mutable std::mutex logMutex_; // guards log_; libobs logs from any thread
    std::vector<LogLine> log_;
};

} // namespace quorvel::test
