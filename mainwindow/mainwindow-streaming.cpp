// The road from the start button to a running stream and back: room chooser,
// go-live request, push address, the stream output's slots, silent push
// retries, and the two statistics displays.

#include "mainwindow.h"

#include "BulletScreen.h"
#include "ChatSession.h"
#include "Compositing.h"
#include "LiveArgs.h"
#include "LoginApi.h"
#include "OutputHandlers.h"
#include "Platform.h"
#include "RoomChannelsDialog.h"
#include "StatusBar.h"
#include "alertdialog.h"
#include "ui_mainwindow.h"

#include <QUrl>
#include <QtConcurrent>
#include <QtDebug>

std::mutex currentRoomIdMutex;

void setCurrentRoomId(const std::string& roomId)
{
    std::lock_guard<std::mutex> lock(currentRoomIdMutex);
    currentRoomId = roomId;
}

std::string readCurrentRoomId()
{
    std::lock_guard<std::mutex> lock(currentRoomIdMutex);
    return currentRoomId;
}

namespace {

// Silent push retries made since the stream last ran steadily; GUI thread
// only. A server that takes each connection and drops it at once starts the
// stream every time, so a mere start doesn't count as success.
int streamRetryCount = 0;
constexpr qint64 kSteadyStreamMs = 5000;
// Counts go-live requests and logouts; a reply counts only while it answers
// the latest request. GUI thread only.
unsigned goLiveRequest = 0;
constexpr int kSilentPushRetries = 2;

const char* const kIdleText = "开始直播";
const char* const kConnectingText = "正在连接";
const char* const kLiveText = "停止直播";
const char* const kStreamFailureText = "推流发生异常";

// The push address carries the stream key: only its host goes to the log.
QByteArray pushHost(const std::string& url)
{
    return QUrl(QString::fromStdString(url)).host().toUtf8();
}

QString stopCodeText(int code)
{
    switch (code) {
    case OBS_OUTPUT_BAD_PATH:
        return QStringLiteral("无效的推流地址");
    case OBS_OUTPUT_CONNECT_FAILED:
        return QStringLiteral("连接推流服务器失败");
    case OBS_OUTPUT_INVALID_STREAM:
        return QStringLiteral("非法的流");
    case OBS_OUTPUT_ENCODE_ERROR:
        return QStringLiteral("编码器发生错误，推流已停止");
    default:
        return QString::fromUtf8(kStreamFailureText);
    }
}

// A failed encoder fails again on the next start: only the connection's
// failures are worth a silent retry.
bool silentlyRetried(int code)
{
    return code != OBS_OUTPUT_SUCCESS && code != OBS_OUTPUT_DISCONNECTED && code != OBS_OUTPUT_ENCODE_ERROR;
}

} // namespace

// ---- start button and the go-live request -----------------------------------

void mainwindow::on_startLiveBtn_clicked()
{
    // A silent retry between two connects is on air as much as a running
    // stream: the button stops it.
    if (pushOnAir()) {
        alertdialog box(this);
        box.showMessage(QStringLiteral("您正在直播，是否停止？"), [this] { onStopLiveConfirmed(); }, true);
        return;
    }
    std::string roomId;
    if (!ChooseRoom(roomId))
        GoToLive(roomId);
}

bool mainwindow::ChooseRoom(std::string& roomId)
{
    if (roomChooser)
        roomChooser->close();
    // Each click makes its own chooser, which goes once its answer is read.
    QPointer<RoomChannelsDialog> chooser = new RoomChannelsDialog(this);
    roomChooser = chooser;
    chooser->setModal(true);
    makeFramelessPanel(chooser);
    chooser->exec();
    roomId = chooser ? chooser->roomId : std::string();
    delete chooser.data();
    return roomId.empty();
}

void mainwindow::setStartButton(const char* text, bool enabled)
{
    ui->startLiveBtn->setText(QString::fromUtf8(text));
    ui->startLiveBtn->setEnabled(enabled);
}

void mainwindow::GoToLive(const std::string& roomId)
{
    pushState = PushState::Requesting;
    setStartButton(kConnectingText, false);
    if (bulletScreen)
        bulletScreen->showConnecting();
    qDebug("开始GoToLive，roomId:%s", roomId.c_str());
    const AccountInfo account = LoginApi::GetCurrentAccount();
    QPointer<mainwindow> window(this);
    const unsigned request = ++goLiveRequest;
    QtConcurrent::run([window, roomId, account, request] {
        LoginApi::GoToLive(roomId, account.uuid, account.AccessToken,
                           [window, roomId, request](const int& code, const std::string& message) {
                               onGoToLiveResult(window, roomId, code, message, request);
                           });
    });
}

void mainwindow::onGoToLiveResult(QPointer<mainwindow> window, const std::string& roomId, const int& code,
                                  const std::string& message, unsigned request)
{
    const int result = code;
    const std::string text = message;
    postToGuiThread([window, roomId, result, text, request] {
        if (!window)
            return;
        // Nothing goes on air for a host who signed out, closed the window or
        // asked again in between.
        if (request != goLiveRequest || !window->isVisible() || LoginApi::GetCurrentAccount().isEmpty()) {
            qDebug("%d：开播结果已过期，不再处理，roomId:%s", result, roomId.c_str());
            return;
        }
        if (result == 0)
            window->goLiveGranted(roomId, result);
        else
            window->showGoToLiveFailure(result, text);
    });
}

void mainwindow::goLiveGranted(const std::string& roomId, int code)
{
    setCurrentRoomId(roomId);
    const std::string secondary = LoginApi::GetSecondaryPushUrl();
    const std::string url = secondary.empty() ? LoginApi::GetPrimaryPushUrl() : secondary;
    UsePushUrl(url);
    pushState = PushState::Starting;
    streamRetryCount = 0;
    StartStreaming();
    qDebug("%d：开播成功，推流地址：%s", code, pushHost(url).constData());
    showMyRoomLinkWhileLive();
}

void mainwindow::showGoToLiveFailure(int code, const std::string& message)
{
    alertdialog box(this);
    std::function<void()> signOut;
    if (code == ConnectionLostCode)
        signOut = [this] { logoutNow(); };
    box.showMessage(fromLocalStdString(message), signOut, true);
    if (bulletScreen)
        bulletScreen->showConnectResult(false);
    qDebug("%d：开播失败，%s", code, message.c_str());
    pushState = PushState::Idle;
    setStartButton(kIdleText, true);
}

void mainwindow::onStopLiveConfirmed()
{
    ui->myRoomLink->hide();
    StopStreaming();
    setCurrentRoomId(std::string());
    endChatSession();
}

void mainwindow::leaveBroadcastForLogout()
{
    ++goLiveRequest;
    // Whatever the question said, a push that went on air (or began to
    // connect) meanwhile ends here too.
    if (pushOnAir() || (streamRunning() && pushState != PushState::Stopping)) {
        ui->myRoomLink->hide();
        StopStreaming();
        setCurrentRoomId(std::string());
    }
    // Nobody waits for the last packets of a host who left: what the stream
    // still owes the server (seconds, on a busy machine) is not sent.
    if (streamRunning())
        outputHandler->AbortStream();
    endChatSession();
    if (bulletScreen)
        bulletScreen->hideScreen();
    if (pushState != PushState::Stopping) {
        pushState = PushState::Idle;
        setStartButton(kIdleText, true);
    }
}

void mainwindow::onStreamReconnectConfirmed()
{
    StopStreaming();
    GoToLive(currentRoomId);
}

// A retry posts this: a stop of the broadcast in between leaves the link hidden.
void mainwindow::showMyRoomLinkWhileLive()
{
    if (!currentRoomId.empty())
        ui->myRoomLink->show();
}

// ---- the stream output ----------------------------------------------------------

void mainwindow::StartStreaming()
{
    if (saveBlockCount == 0) {
        projectDirty = true;
        QMetaObject::invokeMethod(this, "SaveProjectDeferred", Qt::QueuedConnection);
    }
    if (outputHandler && outputHandler->BeginStream(streamService))
        return;
    if (streamRunning()) {
        // The handler refused a second start of the running stream, which
        // goes on: nothing failed.
        qDebug("推流输出已在运行，未重复启动");
        return;
    }
    // The platform has the room live by now, but nothing will reach it: say
    // so, and keep no room marked live. A failed silent retry leaves the
    // statistics following an output that no longer runs: they end too.
    qDebug("推流输出无法启动");
    pushState = PushState::Idle;
    setStartButton(kIdleText, true);
    ui->myRoomLink->hide();
    setCurrentRoomId(std::string());
    endChatSession();
    streamRetryCount = 0;
    if (statusBar)
        statusBar->OnStreamEnd();
    showStatistics(false);
    alertdialog box(this);
    box.showMessage(QString::fromUtf8(kStreamFailureText), nullptr, true);
}

void mainwindow::StopStreaming()
{
    if (saveBlockCount == 0) {
        projectDirty = true;
        QMetaObject::invokeMethod(this, "SaveProjectDeferred", Qt::QueuedConnection);
    }
    if (pushState == PushState::Stopping) {
        // Asked already: the output's end is on its way.
    } else if (streamRunning()) {
        // The button stays off until the output reports its end, so that
        // the host sees the stop taken and can't ask for it twice.
        pushState = PushState::Stopping;
        ui->startLiveBtn->setEnabled(false);
        outputHandler->EndStream();
    } else if (pushState != PushState::Requesting) {
        pushState = PushState::Idle;
    }
    if (statusBar)
        statusBar->OnStreamEnd();
    showStatistics(false);
}

void mainwindow::showStatistics(bool shown)
{
    if (!profileConfig)
        return;
    if (statusBar && config_get_bool(profileConfig, "Live", "ShowArgsOnTool"))
        statusBar->setVisible(shown);
    if (liveArgs && config_get_bool(profileConfig, "Live", "ShowArgsOnDesktop"))
        liveArgs->setVisible(shown);
}

void mainwindow::StreamDelayStarting(int sec)
{
    if (!pushWanted("StreamDelayStarting"))
        return;
    pushState = PushState::Live;
    setStartButton(kLiveText, true);
    if (statusBar)
        statusBar->OnDelayStart(sec);
    showStatistics(true);
}

void mainwindow::StreamDelayStopping(int sec)
{
    setStartButton(kIdleText, true);
    if (statusBar)
        statusBar->OnDelayStop(sec);
    showStatistics(false);
}

// An output that reaches its server after the host stopped, signed out or
// closed never goes on air unseen: it is ended, and nothing follows it.
bool mainwindow::pushWanted(const char* slot)
{
    if (pushState == PushState::Starting || pushState == PushState::Retrying || pushState == PushState::Live)
        return true;
    qDebug("%s：推流已停止，不再开播", slot);
    if (pushState != PushState::Stopping && streamRunning()) {
        pushState = PushState::Stopping;
        outputHandler->EndStream();
    }
    return false;
}

void mainwindow::StreamingStart()
{
    if (!pushWanted("StreamingStart"))
        return;
    pushState = PushState::Live;
    liveSince.start();
    setStartButton(kLiveText, true);
    beginChatSession();
    if (statusBar && outputHandler)
        statusBar->OnStreamBegin(outputHandler->streamOutput);
    showStatistics(true);
}

void mainwindow::StreamingStop(int errorcode)
{
    if (pushState == PushState::Stopping || pushState == PushState::Idle) {
        // The end of a stop asked for (by the host, a logout or a close):
        // whatever the code, nothing is retried and nothing is told.
        pushState = PushState::Idle;
        streamRetryCount = 0;
        setStartButton(kIdleText, true);
        if (statusBar)
            statusBar->OnStreamEnd();
        showStatistics(false);
        return;
    }
    if (pushState == PushState::Requesting) {
        qDebug("%d：旧的推流已结束", errorcode);
        return;
    }
    if (pushState == PushState::Live && liveSince.isValid() && liveSince.elapsed() >= kSteadyStreamMs)
        streamRetryCount = 0;
    if (streamRetryCount < kSilentPushRetries && silentlyRetried(errorcode)) {
        ++streamRetryCount;
        UsePushUrl(LoginApi::GetPrimaryPushUrl());
        pushState = PushState::Retrying;
        StartStreaming();
        postToGuiThread([window = QPointer<mainwindow>(this)] {
            if (window)
                window->showMyRoomLinkWhileLive();
        });
        return;
    }
    if (errorcode == OBS_OUTPUT_DISCONNECTED) {
        StreamingReconnect();
        return;
    }
    pushState = PushState::Idle;
    setStartButton(kIdleText, true);
    if (statusBar)
        statusBar->OnStreamEnd();
    showStatistics(false);
    if (errorcode == OBS_OUTPUT_SUCCESS)
        return;
    streamRetryCount = 0;
    alertdialog box(this);
    box.showMessage(stopCodeText(errorcode), nullptr, true);
}

void mainwindow::StreamingReconnect()
{
    setStartButton(kIdleText, true);
    ui->myRoomLink->hide();
    StopStreaming();
    endChatSession();
    streamRetryCount = 0;
    alertdialog box(this);
    box.showAlert(QStringLiteral("您已与服务端断开连接"), [this] { onStreamReconnectConfirmed(); }, nullptr, true,
                  QStringLiteral("重连"));
}

// ---- statistics displays ----------------------------------------------------------

void mainwindow::ShowToolStatusBar()
{
    if (streamActive() && statusBar)
        statusBar->show();
}

void mainwindow::HideToolStatusBar()
{
    if (statusBar)
        statusBar->hide();
}

void mainwindow::ShowLiveArgs()
{
    if (streamActive() && liveArgs) {
        liveArgs->show();
        liveArgs->repaint();
    }
}

void mainwindow::HideLiveArgs()
{
    if (liveArgs)
        liveArgs->hide();
}
