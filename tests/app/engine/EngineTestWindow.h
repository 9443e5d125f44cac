#pragma once

// A stand-in for the main window in engine tests: it owns a profile
// (basic.ini with the program's defaults for the keys the engine reads), the
// stream service, and the streaming slots the outputs reach by name, and it
// records what those slots were told.

#include "EngineHost.h"

#include <obs.hpp>

#include <QWidget>

#include <string>
#include <vector>

class LiveArgs;

class EngineTestWindow : public QWidget, public EngineHost {
    Q_OBJECT

public:
    // The profile lives in `profileFolder`, which must exist.
    explicit EngineTestWindow(std::string profileFolder);
    ~EngineTestWindow() override;

    config_t* GetProfileConfig() const override { return profile; }
    obs_service_t* GetStreamService() const override { return service; }
    int BuildProfilePath(char* path, int size, const char* file) const override;
    QObject* streamingSlots() override { return this; }
    LiveArgs* liveArgsStrip() const override { return strip; }

    // Points the stream service at a push address, as going live does.
    void usePushUrl(const std::string& url);
    void setLiveArgs(LiveArgs* liveArgs) { strip = liveArgs; }

    int startCount = 0;
    std::vector<int> stopCodes;
    std::vector<int> delayStarts;
    std::vector<int> delayStops;

public slots:
    void StreamingStart() { ++startCount; }
    void StreamingStop(int code) { stopCodes.push_back(code); }
    void StreamDelayStarting(int seconds) { delayStarts.push_back(seconds); }
    void StreamDelayStopping(int seconds) { delayStops.push_back(seconds); }

private:
    std::string folder;
    config_t* profile = nullptr;
    OBSService service;
    LiveArgs* strip = nullptr;
};

// Runs the Qt event loop until the condition holds or the time is up.
bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
