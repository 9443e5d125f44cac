/*
 * Builds the profile and the stream service that engine components ask their host for, and lets
 * tests wait for the answers. The constructor opens basic.ini and then adds the defaults, which
 * rank below any value the file or a test sets. A test calls usePushUrl before it starts a stream,
 * and processEventsUntil runs the event loop on the calling thread, so slot calls queued there
 * arrive during the wait.
 */
#include "EngineTestWindow.h"

#include "TestSupport.h"

#include <QCoreApplication>

#include <cstdio>
#include <stdexcept>

namespace {

// The profile defaults of the keys the engine components read. libobs keeps
// every value as text, so one table serves numbers and flags too.
void setProfileDefaults(config_t* profile)
{
    const struct {
        const char* section;
        const char* name;
        const char* value;
    } defaults[] = {
        {"Output", "Mode", "Simple"},
        {"Output", "DelayEnable", "false"},
        {"Output", "DelaySec", "20"},
        {"Output", "DelayPreserve", "true"},
        {"Output", "Reconnect", "true"},
        {"Output", "RetryDelay", "10"},
        {"Output", "MaxRetries", "20"},
        {"SimpleOutput", "VBitrate", "2500"},
        {"SimpleOutput", "StreamEncoder", "x264"},
        {"SimpleOutput", "ABitrate", "160"},
        {"SimpleOutput", "UseAdvanced", "false"},
        {"SimpleOutput", "EnforceBitrate", "true"},
        {"SimpleOutput", "Preset", "veryfast"},
        {"SimpleOutput", "RecQuality", "Stream"},
        {"SimpleOutput", "RecEncoder", "x264"},
        {"AdvOut", "ApplyServiceSettings", "true"},
        {"AdvOut", "TrackIndex", "1"},
        {"AdvOut", "Encoder", "obs_x264"},
        {"AdvOut", "RecType", "Standard"},
        {"AdvOut", "RecTracks", "1"},
        {"AdvOut", "RecEncoder", "none"},
        {"AdvOut", "FFOutputToFile", "true"},
        {"AdvOut", "FFVBitrate", "2000"},
        {"AdvOut", "FFABitrate", "160"},
        {"AdvOut", "FFAudioTrack", "1"},
        {"AdvOut", "Track1Bitrate", "160"},
        {"AdvOut", "Track2Bitrate", "160"},
        {"AdvOut", "Track3Bitrate", "160"},
        {"AdvOut", "Track4Bitrate", "160"},
        {"Video", "FPSCommon", "30"},
    };
    for (const auto& entry : defaults)
        config_set_default_string(profile, entry.section, entry.name, entry.value);
}

} // namespace

EngineTestWindow::EngineTestWindow(std::string profileFolder) : folder(std::move(profileFolder))
{
    const std::string path = folder + "/basic.ini";
    // CONFIG_OPEN_ALWAYS creates a missing file but not its folder. Throwing here keeps a test
    // from running without a profile.
    if (config_open(&profile, path.c_str(), CONFIG_OPEN_ALWAYS) != CONFIG_SUCCESS)
        throw std::runtime_error("cannot open " + path);
    setProfileDefaults(profile);

    // OBSService takes its own reference, so the service survives when the creating reference is
    // released at the end of the scope.
    OBSServiceAutoRelease created = obs_service_create("rtmp_common", "default_service", nullptr, nullptr);
    service = created.Get();
}

EngineTestWindow::~EngineTestWindow()
{
    config_close(profile);
}

// With the folder "/tmp/p", the file "basic.ini" gives "/tmp/p/basic.ini" and returns 16; a null
// or empty name gives the bare folder without a slash. As with snprintf, a result of `size` or
// more means the path was cut.
int EngineTestWindow::BuildProfilePath(char* path, int size, const char* file) const
{
    if (file && *file)
        return std::snprintf(path, size, "%s/%s", folder.c_str(), file);
    return std::snprintf(path, size, "%s", folder.c_str());
}

// Replaces the service object, dropping the window's reference to the old one, so callers must
// fetch GetStreamService() again afterwards.
void EngineTestWindow::usePushUrl(const std::string& url)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "server", url.c_str());
    OBSServiceAutoRelease created = obs_service_create("rtmp_custom", "default_service", settings, nullptr);
    service = created.Get();
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return quorvel::test::waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return condition();
        },
        timeout);
}
