#include "StatusBar.h"

#include "Compositing.h"
#include "EngineHost.h"
#include "LiveArgs.h"
#include "ProfileVideo.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#include <util/platform.h>

#include <algorithm>
#include <utility>

namespace {

const QString durationZero = QStringLiteral("直播时长：00:00:00");
const QString bitrateZero = QStringLiteral("码率：0kb/s");
const QString droppedFramesZero = QStringLiteral("丢帧：0 (0%)");
const QString reconnectingText = QStringLiteral("推流连接中断，正在重连…");

// The widest texts of a long broadcast.
const QString durationWidest = QStringLiteral("直播时长：99:59:59");
const QString bitrateWidest = QStringLiteral("码率：99999kb/s");
const QString frameRateWidest = QStringLiteral("FPS：50");
const QString droppedFramesWidest = QStringLiteral("丢帧：999999 (100.0%)");

// The room the label needs for text in its own font, indent and margins.
int widthFor(QLabel* label, const QString& text)
{
    const QString shown = label->text();
    label->setText(text);
    const int width = label->sizeHint().width();
    label->setText(shown);
    return width;
}

QLabel* newLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setIndent(5);
    return label;
}

// libobs's count of frames it repeated because rendering was late; none
// without an engine.
uint32_t laggedFrames()
{
    return obs_initialized() ? obs_get_lagged_frames() : 0;
}

// libobs calls these on its signal threads; the status bar is reached only
// through a queued invocation on the GUI thread.
void onReconnect(void* data, calldata_t* params)
{
    const int seconds = static_cast<int>(calldata_int(params, "timeout_sec"));
    QMetaObject::invokeMethod(static_cast<OBSBasicStatusBar*>(data), "Reconnect", Q_ARG(int, seconds));
}

void onReconnectSuccess(void* data, calldata_t*)
{
    QMetaObject::invokeMethod(static_cast<OBSBasicStatusBar*>(data), "ReconnectSuccess");
}

} // namespace

void reserveRoomForStatistics(QLabel* duration, QLabel* bitrate, QLabel* frameRate, QLabel* droppedFrames)
{
    const std::pair<QLabel*, const QString*> widest[] = {
        {duration, &durationWidest},
        {bitrate, &bitrateWidest},
        {frameRate, &frameRateWidest},
        {droppedFrames, &droppedFramesWidest},
    };
    for (const auto& [label, text] : widest) {
        label->ensurePolished();
        label->setMinimumWidth(widthFor(label, *text));
    }
}

// The room comes from the text in the label's font, since the label's width
// is the one of the previous text until the layout runs again.
void setGrowingText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setMinimumWidth(std::max(label->minimumWidth(), label->sizeHint().width()));
}

OBSBasicStatusBar::OBSBasicStatusBar(QWidget* parent) : QStatusBar(parent)
{
    durationLabel = newLabel(this, durationZero);
    bitrateLabel = newLabel(this, bitrateZero);
    frameRateLabel = newLabel(this, frameRateText());
    droppedFramesLabel = newLabel(this, droppedFramesZero);

    setAttribute(Qt::WA_NoSystemBackground, false);
    addWidget(durationLabel);
    addWidget(bitrateLabel);
    addWidget(frameRateLabel);
    addWidget(droppedFramesLabel);
    reserveRoom();
}

OBSBasicStatusBar::~OBSBasicStatusBar() = default;

EngineHost* OBSBasicStatusBar::host() const
{
    return dynamic_cast<EngineHost*>(parentWidget());
}

// The rate the profile runs the video at, as the engine reads it: the
// common-rate text alone would say 30 for a profile set to a whole number.
QString OBSBasicStatusBar::frameRateText() const
{
    EngineHost* window = host();
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    if (window)
        readProfileFrameRate(window->GetProfileConfig(), numerator, denominator);
    QString rate = QStringLiteral("0");
    if (denominator != 0)
        rate = numerator % denominator == 0 ? QString::number(numerator / denominator)
                                            : QString::number(double(numerator) / double(denominator), 'f', 2);
    return QStringLiteral("FPS：%1").arg(rate);
}

void OBSBasicStatusBar::OnStreamBegin(obs_output_t* output)
{
    connectionLost = false;
    currentConnection = {};
    streamOutput = output;
    signal_handler_t* outputSignals = obs_output_get_signal_handler(output);
    reconnectSignal.Connect(outputSignals, "reconnect", onReconnect, this);
    reconnectSuccessSignal.Connect(outputSignals, "reconnect_success", onReconnectSuccess, this);
    lastTotalBytes = 0;
    lastSampleTime = os_gettime_ns();
    Activate();
}

void OBSBasicStatusBar::OnStreamEnd()
{
    if (!streamOutput)
        return;
    reconnectSignal.Disconnect();
    reconnectSuccessSignal.Disconnect();
    streamOutput = nullptr;
    Deactivate();
}

void OBSBasicStatusBar::OnDelayStart(int) {}

void OBSBasicStatusBar::OnDelayStop(int) {}

// libobs reconnects a lost stream on its own; while it does, the host reads
// that instead of figures that look live at 0 kb/s.
void OBSBasicStatusBar::Reconnect(int)
{
    if (!streamOutput)
        return;
    OnConnectionLost();
    showMessage(reconnectingText);
}

void OBSBasicStatusBar::ReconnectSuccess()
{
    connectionLost = false;
    currentConnection = {};
    clearMessage();
}

void OBSBasicStatusBar::OnConnectionLost()
{
    if (!streamOutput || connectionLost)
        return;
    // The lost connection's last figures, before the next one counts anew.
    broadcastFrames();
    earlierConnections.total += currentConnection.total;
    earlierConnections.dropped += currentConnection.dropped;
    currentConnection = {};
    connectionLost = true;
}

void OBSBasicStatusBar::Activate()
{
    if (active)
        return;
    liveSeconds = 0;
    laggedAtStart = laggedFrames();
    earlierConnections = {};
    currentConnection = {};
    connectionLost = false;
    // The first refresh comes a second from now: until then both the bar and
    // the strip show a broadcast that has just begun, not the last one.
    durationLabel->setText(durationZero);
    bitrateLabel->setText(bitrateZero);
    frameRateLabel->setText(frameRateText());
    droppedFramesLabel->setText(droppedFramesZero);
    showOnStrip();
    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &OBSBasicStatusBar::UpdateStatusBar);
    refreshTimer->start(1000);
    active = true;
}

void OBSBasicStatusBar::Deactivate()
{
    if (!host()) {
        qDebug() << "OBSBasicStatusBar::Deactivate mainwindow为空";
        return;
    }
    qDebug() << "OBSBasicStatusBar::Deactivate window->outputHandler->Active() = true";

    if (refreshTimer) {
        refreshTimer->disconnect();
        delete refreshTimer;
    }
    clearMessage();
    durationLabel->setText(durationZero);
    bitrateLabel->setText(bitrateZero);
    frameRateLabel->setText(QStringLiteral("FPS：0"));
    droppedFramesLabel->setText(droppedFramesZero);
    liveSeconds = 0;
    active = false;
}

void OBSBasicStatusBar::reserveRoom()
{
    ensurePolished();
    reserveRoomForStatistics(durationLabel, bitrateLabel, frameRateLabel, droppedFramesLabel);
    fitToLabels();
}

void OBSBasicStatusBar::fitToLabels()
{
    const QSize needed = sizeHint();
    if (needed.width() > width() || needed.height() > height())
        resize(size().expandedTo(needed));
}

void OBSBasicStatusBar::placeAt(const QPoint& topLeft)
{
    setGeometry(QRect(topLeft, sizeHint()));
}

void OBSBasicStatusBar::changeEvent(QEvent* event)
{
    QStatusBar::changeEvent(event);
    // A style sheet or font set after construction changes the room the
    // figures need.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        reserveRoom();
}

void OBSBasicStatusBar::showEvent(QShowEvent* event)
{
    // The bar lies over the top of the preview.
    raiseAboveNativeSiblings(this);
    QStatusBar::showEvent(event);
}

void OBSBasicStatusBar::setGrowingText(QLabel* label, const QString& text)
{
    ::setGrowingText(label, text);
    fitToLabels();
}

void OBSBasicStatusBar::updateBitrate()
{
    if (++bitrateTicks < 2)
        return;

    const uint64_t bytes = obs_output_get_total_bytes(streamOutput);
    const uint64_t now = os_gettime_ns();
    // A new output starts counting from 0 again; so may a reconnected one,
    // whose total then lies below the last sample.
    if (bytes == 0 || bytes < lastTotalBytes)
        lastTotalBytes = 0;

    const double seconds = double(now - lastSampleTime) / 1e9;
    const double bits = double((bytes - lastTotalBytes) * 8);
    const double kbps = bits / seconds / 1000.0;
    setGrowingText(bitrateLabel, QStringLiteral("%1%2kb/s").arg(QStringLiteral("码率："), QString::number(kbps, 'f', 0)));

    lastTotalBytes = bytes;
    lastSampleTime = now;
    bitrateTicks = 0;
}

void OBSBasicStatusBar::updateDuration()
{
    const int s = ++liveSeconds;
    const QString text = QString::asprintf("%02d:%02d:%02d", s / 3600, s / 60 - (s / 3600) * 60, s % 60);
    setGrowingText(durationLabel, QStringLiteral("直播时长：%1").arg(text));
}

// Frames the viewers never got: those the network dropped, and those the
// renderer was too late for (the stream repeats the previous frame there).
OBSBasicStatusBar::ConnectionFrames OBSBasicStatusBar::broadcastFrames()
{
    if (connectionLost)
        return earlierConnections;
    const ConnectionFrames now{obs_output_get_total_frames(streamOutput), obs_output_get_frames_dropped(streamOutput)};
    // A new connection the window was not told of.
    if (now.total < currentConnection.total) {
        earlierConnections.total += currentConnection.total;
        earlierConnections.dropped += currentConnection.dropped;
    }
    currentConnection = now;
    return {earlierConnections.total + now.total, earlierConnections.dropped + now.dropped};
}

void OBSBasicStatusBar::updateDroppedFrames()
{
    const ConnectionFrames frames = broadcastFrames();
    if (frames.total <= 0)
        return;
    const uint32_t lagged = laggedFrames() - laggedAtStart;
    const int64_t dropped = std::min<int64_t>(frames.dropped + int64_t(lagged), frames.total);
    const double percent = double(dropped) / double(frames.total) * 100.0;
    setGrowingText(droppedFramesLabel, QStringLiteral("%1%2 (%3%)")
                                           .arg(QStringLiteral("丢帧："), QString::number(dropped),
                                                QString::number(percent, 'f', 1)));
}

void OBSBasicStatusBar::UpdateStatusBar()
{
    if (streamOutput)
        updateBitrate();
    updateDuration();
    if (streamOutput)
        updateDroppedFrames();
    frameRateLabel->setText(frameRateText());
    showOnStrip();
}

void OBSBasicStatusBar::showOnStrip()
{
    EngineHost* window = host();
    if (LiveArgs* strip = window ? window->liveArgsStrip() : nullptr)
        strip->setTexts(durationLabel->text(), bitrateLabel->text(), frameRateLabel->text(),
                        droppedFramesLabel->text());
}
