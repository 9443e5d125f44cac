#pragma once

// What the engine components need of the main window that owns them: the
// profile's basic.ini, the stream service, paths in the profile folder, the
// object whose streaming slots the outputs' signals reach by name
// (StreamingStart, StreamingStop(int), StreamDelayStarting(int),
// StreamDelayStopping(int)), and the desktop statistics strip. The main
// window implements it; the components hold it, never own it.

#include <util/config-file.h>

struct obs_service;
typedef struct obs_service obs_service_t;
class QObject;
class LiveArgs;

class EngineHost {
public:
    virtual config_t* GetProfileConfig() const = 0;
    virtual obs_service_t* GetStreamService() const = 0;
    virtual int BuildProfilePath(char* path, int size, const char* file) const = 0;
    virtual QObject* streamingSlots() = 0;
    // The strip, or null before the window's first show.
    virtual LiveArgs* liveArgsStrip() const = 0;

protected:
    ~EngineHost() = default;
};
