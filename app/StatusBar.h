#pragma once

// The status bar of a running broadcast: live duration, bitrate, configured
// frame rate and dropped frames, refreshed once a second from libobs's
// stream output and copied into the desktop statistics strip.

#include <obs.hpp>

#include <QPointer>
#include <QStatusBar>

class QLabel;
class QTimer;
class EngineHost;

// The four statistics labels (duration, bitrate, frame rate, dropped frames)
// of the status bar and of the desktop statistics strip: each keeps room for
// the widest figures of a long broadcast in its own font, so no figure is cut
// and the row does not shift as they grow.
void reserveRoomForStatistics(QLabel* duration, QLabel* bitrate, QLabel* frameRate, QLabel* droppedFrames);
// A statistics label only grows while it lives, so its texts don't jitter.
void setGrowingText(QLabel* label, const QString& text);

class OBSBasicStatusBar : public QStatusBar {
    Q_OBJECT

public:
    // The parent is the main window, which must implement EngineHost for
    // the profile's frame rate and the statistics strip.
    explicit OBSBasicStatusBar(QWidget* parent);
    ~OBSBasicStatusBar() override;

    void OnStreamBegin(obs_output_t* output);
    void OnStreamEnd();
    // The stream output's connection was lost and the broadcast goes on with
    // a new one (libobs's reconnect, a silent retry); OnStreamBegin or a
    // reconnect's success starts counting the new one.
    void OnConnectionLost();
    void OnDelayStart(int seconds);
    void OnDelayStop(int seconds);
    void Activate();
    void Deactivate();
    // Places the bar with its top-left corner there, at the size its figures
    // need in its font.
    void placeAt(const QPoint& topLeft);

public slots:
    void Reconnect(int seconds);
    void ReconnectSuccess();
    void UpdateStatusBar();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    EngineHost* host() const;
    void reserveRoom();
    void fitToLabels();
    QString frameRateText() const;
    void updateBitrate();
    void updateDuration();
    void updateDroppedFrames();
    void showOnStrip();
    void setGrowingText(QLabel* label, const QString& text);

    QLabel* durationLabel;
    QLabel* bitrateLabel;
    QLabel* frameRateLabel;
    QLabel* droppedFramesLabel;

    obs_output_t* streamOutput = nullptr;
    OBSSignal reconnectSignal;
    OBSSignal reconnectSuccessSignal;
    QPointer<QTimer> refreshTimer;
    bool active = false;
    int liveSeconds = 0;
    // libobs's count of frames lagged by rendering when the broadcast began.
    uint32_t laggedAtStart = 0;
    // libobs counts an output's frames from zero at each connection (a
    // reconnect, a silent retry), the lagged frames from the broadcast's
    // start: the connections before the current one are added here, so that
    // both count over the broadcast.
    struct ConnectionFrames {
        int64_t total = 0;
        int64_t dropped = 0;
    };
    ConnectionFrames earlierConnections;
    ConnectionFrames currentConnection;
    // Between a connection's loss and the next one's start the output still
    // holds the lost one's figures, already added.
    bool connectionLost = false;
    ConnectionFrames broadcastFrames();
    int bitrateTicks = 0;
    uint64_t lastTotalBytes = 0;
    uint64_t lastSampleTime = 0;
};
