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

namespace {

// How long closing while live waits for the stream output to end the stream
// at the server: well inside the time the installer gives a SIGTERM.
constexpr std::chrono::milliseconds kStreamStopGrace{3000};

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
    if (broadcast.onAir()) {
        alertdialog box(this);
        box.showMessage(QStringLiteral("您正在直播，是否停止？"), [this] { onStopLiveConfirmed(); }, true);
        return;
    }
    if (broadcast.inUse()) {
        qDebug("开始直播：直播状态为%s，不处理", Broadcast::name(broadcast.state()));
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
    // A chooser's answer that comes after the host went live another way
    // (or began to) asks nothing more of the platform.
    if (broadcast.inUse()) {
        qDebug("开始直播：直播状态为%s，不再请求开播", Broadcast::name(broadcast.state()));
        return;
    }
    const unsigned request = broadcast.request();
    setStartButton(kConnectingText, false);
    if (bulletScreen)
        bulletScreen->showConnecting();
    qDebug("开始GoToLive，roomId:%s", roomId.c_str());
    const AccountInfo account = LoginApi::GetCurrentAccount();
    QPointer<mainwindow> window(this);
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
        if (window)
            window->goLiveAnswered(request, roomId, result, text);
    });
}

void mainwindow::goLiveAnswered(unsigned request, const std::string& roomId, int code, const std::string& message)
{
    // Nothing goes on air for a host who signed out, closed the window or
    // asked again in between.
    if (!broadcast.awaits(request) || !isVisible() || LoginApi::GetCurrentAccount().isEmpty()) {
        qDebug("%d：开播结果已过期，不再处理，roomId:%s，直播状态：%s", code, roomId.c_str(),
               Broadcast::name(broadcast.state()));
        return;
    }
    if (code == 0)
        goLiveGranted(roomId, code);
    else
        showGoToLiveFailure(code, message);
}

void mainwindow::goLiveGranted(const std::string& roomId, int code)
{
    broadcast.granted(roomId);
    const std::string secondary = LoginApi::GetSecondaryPushUrl();
    const std::string url = secondary.empty() ? LoginApi::GetPrimaryPushUrl() : secondary;
    UsePushUrl(url);
    StartStreaming();
    qDebug("%d：开播成功，推流地址：%s", code, pushHost(url).constData());
    showMyRoomLinkWhileLive();
}

void mainwindow::showGoToLiveFailure(int code, const std::string& message)
{
    // Idle before the box: the answer is taken, whatever comes while the
    // host reads it.
    broadcast.refused();
    setStartButton(kIdleText, true);
    qDebug("%d：开播失败，%s", code, message.c_str());
    alertdialog box(this);
    std::function<void()> signOut;
    if (code == ConnectionLostCode)
        signOut = [this] { logoutNow(); };
    box.showMessage(fromLocalStdString(message), signOut, true);
    // No chat session began: the overlay's line that it is connecting goes
    // (unless the host signed out meanwhile, which took the overlay away).
    if (bulletScreen && isVisible() && broadcast.state() == Broadcast::State::Idle)
        bulletScreen->showConnectResult(false);
}

void mainwindow::onStopLiveConfirmed()
{
    endBroadcast(BroadcastEnd::Stop);
}

// The one end of a broadcast, whatever ends it: the host's stop, a logout or
// sign-out, the window closing or the program quitting (a termination signal
// included), a stream lost for good or one that could not start. The room,
// the link and the chat session go at once; a stream output that still runs
// is asked to end, and the window is Stopping until it reports its end.
void mainwindow::endBroadcast(BroadcastEnd why)
{
    static const char* const kWhy[] = {"停止", "断开", "推流失败", "注销", "退出"};
    qDebug("结束直播（%s），直播状态：%s", kWhy[int(why)], Broadcast::name(broadcast.state()));
    if (saveBlockCount == 0) {
        projectDirty = true;
        QMetaObject::invokeMethod(this, "SaveProjectDeferred", Qt::QueuedConnection);
    }
    const bool alreadyStopping = broadcast.state() == Broadcast::State::Stopping;
    const bool running = streamRunning();
    broadcast.stop(running || alreadyStopping);
    if (running && !alreadyStopping)
        outputHandler->EndStream();
    ui->myRoomLink->hide();
    // Stopping: the button stays off until the output reports its end, so
    // that the host sees the stop taken and can't ask for it twice.
    if (broadcast.state() == Broadcast::State::Stopping)
        ui->startLiveBtn->setEnabled(false);
    else
        setStartButton(kIdleText, true);
    endChatSession();
    if (statusBar)
        statusBar->OnStreamEnd();
    showStatistics(false);

    switch (why) {
    case BroadcastEnd::Logout:
        // Nobody waits for the last packets of a host who left: what the
        // stream still owes the server (seconds, on a busy machine) is not sent.
        if (streamRunning())
            outputHandler->AbortStream();
        if (bulletScreen)
            bulletScreen->hideScreen();
        break;
    case BroadcastEnd::Exit:
        // The stream output gets a moment to end the stream at the server
        // before the teardown lets it go.
        if (outputHandler && !outputHandler->waitForStreamStop(kStreamStopGrace))
            outputHandler->AbortStream();
        break;
    default:
        break;
    }
}

// While the push is on air the link leads to its room.
void mainwindow::showMyRoomLinkWhileLive()
{
    ui->myRoomLink->setVisible(broadcast.onAir() && !broadcast.room().empty());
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
    endBroadcast(BroadcastEnd::Failed);
    alertdialog box(this);
    box.showMessage(QString::fromUtf8(kStreamFailureText), nullptr, true);
}

void mainwindow::StopStreaming()
{
    endBroadcast(BroadcastEnd::Stop);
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
    broadcast.started();
    setStartButton(kLiveText, true);
    if (statusBar)
        statusBar->OnDelayStart(sec);
    showStatistics(true);
}

// A delayed stream ends a while after the stop: the button stays off till then.
void mainwindow::StreamDelayStopping(int sec)
{
    if (broadcast.state() != Broadcast::State::Stopping) {
        qDebug("StreamDelayStopping：直播状态为%s，不处理", Broadcast::name(broadcast.state()));
        return;
    }
    setStartButton(kIdleText, false);
    if (statusBar)
        statusBar->OnDelayStop(sec);
    showStatistics(false);
}

// An output that reaches its server after the host stopped, signed out or
// closed never goes on air unseen: it is ended, and nothing follows it.
bool mainwindow::pushWanted(const char* slot)
{
    if (broadcast.onAir())
        return true;
    qDebug("%s：直播状态为%s，推流已停止，不再开播", slot, Broadcast::name(broadcast.state()));
    if (broadcast.state() != Broadcast::State::Stopping && streamRunning())
        outputHandler->EndStream();
    return false;
}

void mainwindow::StreamingStart()
{
    if (!pushWanted("StreamingStart"))
        return;
    broadcast.started();
    setStartButton(kLiveText, true);
    beginChatSession();
    showMyRoomLinkWhileLive();
    if (statusBar && outputHandler)
        statusBar->OnStreamBegin(outputHandler->streamOutput);
    showStatistics(true);
}

void mainwindow::StreamingStop(int errorcode)
{
    switch (broadcast.state()) {
    case Broadcast::State::Stopping:
    case Broadcast::State::Idle:
        // The end of a stop asked for (by the host, a logout or a close):
        // whatever the code, nothing is retried and nothing is told.
        broadcast.end();
        setStartButton(kIdleText, true);
        if (statusBar)
            statusBar->OnStreamEnd();
        showStatistics(false);
        return;
    case Broadcast::State::Requesting:
        qDebug("%d：旧的推流已结束", errorcode);
        return;
    default:
        break;
    }
    if (broadcast.retrySilently(silentlyRetried(errorcode))) {
        qDebug("%d：推流中断，静默重试", errorcode);
        if (statusBar)
            statusBar->OnConnectionLost();
        UsePushUrl(LoginApi::GetPrimaryPushUrl());
        StartStreaming();
        return;
    }
    if (errorcode == OBS_OUTPUT_DISCONNECTED) {
        StreamingReconnect();
        return;
    }
    endBroadcast(BroadcastEnd::Failed);
    if (errorcode == OBS_OUTPUT_SUCCESS)
        return;
    alertdialog box(this);
    box.showMessage(stopCodeText(errorcode), nullptr, true);
}

// The stream was lost and libobs gave up on it: the broadcast ends, and the
// host may go live again in the same room.
void mainwindow::StreamingReconnect()
{
    const std::string room = broadcast.room();
    endBroadcast(BroadcastEnd::Lost);
    alertdialog box(this);
    box.showAlert(
        QStringLiteral("您已与服务端断开连接"),
        [this, room] {
            if (!room.empty())
                GoToLive(room);
        },
        nullptr, true, QStringLiteral("重连"));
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
