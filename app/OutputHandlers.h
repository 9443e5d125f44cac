#pragma once

// The output handlers own libobs's stream output, the (never started) file
// output, their encoders, and the signal connections through which the
// outputs report back to the main window. SimpleOutput configures one video
// and one audio encoder from a few profile keys; AdvancedOutput takes the
// encoder settings from the profile's streamEncoder.json and
// recordEncoder.json and has four audio tracks.

#include "EngineHost.h"

#include <obs.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

struct BasicOutputHandler {
    OBSOutput fileOutput;
    OBSOutput streamOutput;
    std::atomic<bool> streamActive{false};
    std::atomic<bool> recordActive{false};
    std::atomic<bool> delayPending{false};
    // From a start libobs took until that output's "stop": connecting,
    // running or reconnecting. Set on the GUI thread, cleared on libobs's
    // (under windDownMutex, so waitForStreamStop can sleep on it).
    std::atomic<bool> streamRunning{false};
    // Between the stream output's "activate" and "deactivate": libobs lets
    // go of the output right after it says "deactivate", and a new start
    // waits for that here (waitForWindDown). Set on libobs's threads.
    std::mutex windDownMutex;
    std::condition_variable windDown; // woken by "stop" and "deactivate"
    bool streamDeactivated = true; // guarded by windDownMutex
    EngineHost* mainWindow;
    // Declared last so they disconnect first, in the reverse of this order.
    OBSSignal fileStartSignal;
    OBSSignal fileStopSignal;
    OBSSignal streamStartSignal;
    OBSSignal streamStopSignal;
    OBSSignal streamStartingSignal;
    OBSSignal streamStoppingSignal;
    OBSSignal streamActivateSignal;
    OBSSignal streamDeactivateSignal;

    explicit BasicOutputHandler(EngineHost* window) : mainWindow(window) {}
    virtual ~BasicOutputHandler() = default;
    BasicOutputHandler(const BasicOutputHandler&) = delete;
    BasicOutputHandler& operator=(const BasicOutputHandler&) = delete;

    virtual bool BeginStream(obs_service_t* service) = 0;
    virtual void EndStream();
    virtual void AbortStream();
    virtual bool StreamActive() const;
    // The stream output has a session that has not stopped yet, active or
    // still connecting.
    bool StreamRunning() const { return streamRunning; }
    virtual bool RecordActive() const;
    virtual void ReapplySettings() = 0;
    // An encoder that fails is let go by libobs on its video thread a moment
    // after the stop it caused, and libobs's shutdown, begun meanwhile, would
    // wait for that thread forever: the teardown waits for it first.
    void waitForEncodersToStop() const;
    // Sleeps until the stream output has stopped, at most limit: false when
    // it still runs.
    bool waitForStreamStop(std::chrono::milliseconds limit);

    bool Active() const { return streamActive || recordActive || delayPending || streamRunning; }

protected:
    // True (and logged) when a start would hit the running (or still
    // connecting) stream output: libobs would start its module a second
    // time, which blocks until the stream ends. A delayed output is different: there a start cancels a
    // pending stop, as libobs intends.
    bool refuseRestart() const;
    // After its stop signal libobs still winds the output down for a moment,
    // and takes no new encoders or start meanwhile: false when it doesn't
    // end within the limit. Sleeps meanwhile, woken by "deactivate".
    bool waitForWindDown();
    void connectStreamSignals();
    void connectFileSignals();
    // Service, delay and reconnect settings from the profile, then the start.
    bool startStreamOutput(obs_service_t* service);
};

struct SimpleOutput : BasicOutputHandler {
    OBSEncoder streamAudioEncoder;
    OBSEncoder streamVideoEncoder;
    OBSEncoder recordAudioEncoder;
    OBSEncoder recordVideoEncoder;
    std::string recordAudioEncoderId;
    std::string streamAudioEncoderId;
    bool usesRecordingEncoders = false;
    bool losslessRecording = false;

    explicit SimpleOutput(EngineHost* window);

    bool BeginStream(obs_service_t* service) override;
    void ReapplySettings() override;

private:
    void prepare();
};

struct AdvancedOutput : BasicOutputHandler {
    OBSEncoder trackAudioEncoders[4];
    OBSEncoder streamVideoEncoder;
    OBSEncoder recordVideoEncoder;
    bool ffmpegRecording = false;
    bool recordUsesStreamEncoder = false;
    std::string trackAudioEncoderIds[4];
    // The host has been told that the stream carries fewer audio tracks than
    // the profile asks for.
    bool fewerTracksTold = false;

    explicit AdvancedOutput(EngineHost* window);

    bool BeginStream(obs_service_t* service) override;
    void ReapplySettings() override;

private:
    void updateStreamSettings(obs_service_t* service);
    void updateAudioSettings(obs_service_t* service);
    void setupStreaming();
    void setupRecording();
    void setupFFmpeg();
    void prepare();
};

// Both throw a text (const char*) when libobs refuses one of the objects.
SimpleOutput* newSimpleOutput(EngineHost* window);
AdvancedOutput* newAdvancedOutput(EngineHost* window);

// A JSON file of the window's profile folder; empty when it can't be read.
OBSData loadProfileJson(EngineHost* window, const char* fileName);

// Makes `encoder` the AAC encoder that offers exactly `bitrate`, reusing it
// when its id doesn't change. False when no encoder offers that bitrate.
bool createAudioEncoder(OBSEncoder& encoder, std::string& encoderId, int bitrate, const char* name,
                        size_t mixerIndex);
