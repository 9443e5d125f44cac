// The room's chat session while a broadcast runs: guest login, room entry,
// heartbeats, reconnects, and the broadcast lines for the overlay.

#include "mainwindow.h"

#include "BulletItem.h"
#include "BulletScreen.h"
#include "BulletSettings.h"
#include "ChatSession.h"
#include "LoginApi.h"
#include "QuorvelSettings.h"
#include "alertdialog.h"

#include <broadcast.pb.h>
#include <chat.pb.h>

#include <QTimer>
#include <QtDebug>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr int kGuestAccountType = 8;
constexpr int kSilentReconnects = 3;
// The first silent reconnect waits this long; each further one twice as long,
// so a server that is back after a few seconds is joined without asking.
constexpr int kFirstReconnectDelayMs = 1000;

// Counts the ends of chat sessions (the host stopped, the stream was lost,
// the host signed out). What the library posts carries the count of its
// time, and a step of an ended session is dropped instead of reconnecting
// or showing lines nobody asked for any more.
std::atomic<unsigned> chatEpoch{0};

// Runs step with the window on the GUI thread, unless the window went or the
// session that posted it has ended since.
template <class Step>
void postForSession(mainwindow* window, const char* what, Step step)
{
    const unsigned epoch = chatEpoch.load();
    postToGuiThread([window = QPointer<mainwindow>(window), epoch, what, step] {
        if (!window)
            return;
        if (epoch != chatEpoch.load()) {
            qDebug("弹幕会话已结束，丢弃：%s", what);
            return;
        }
        step(window.data());
    });
}

// Texts of the chat protocol are UTF-8 of a known length; a NUL inside is
// part of the text.
QString utf8Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// A decimal gift id; text that is no number reads as 0.
int giftIdFromText(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return 0;
    return static_cast<int>(value);
}

QString giftLine(const std::string& nick, int giftId, unsigned count)
{
    // One pass: a nick holding "%1" stays as it is.
    return QStringLiteral("%1 送出 %2 x%3")
        .arg(isolatedText(utf8Text(nick)), giftName(giftId), QString::number(count));
}

} // namespace

// ---- connection sequence --------------------------------------------------------

void mainwindow::connectChatServer()
{
    // Set before connecting, so that a connect that fails is reported as a
    // loss and reconnected like one, instead of leaving the session stalled.
    ChatSession::SetCloseCallback([this](int code) { onChatSocketClosed(code); });
    const unsigned epoch = chatEpoch.load();
    ChatSession::ConnectServer([this, epoch] {
        // A connect that completes after its session ended logs in nobody.
        if (epoch == chatEpoch.load())
            onChatServerConnected();
    });
}

void mainwindow::endChatSession()
{
    ++chatEpoch;
    disconnectChatServer();
}

void mainwindow::onChatServerConnected()
{
    ChatSession::SetCloseCallback([this](int code) { onChatSocketClosed(code); });
    {
        std::lock_guard<std::mutex> lock(chatStateMutex);
        guestAccount.Username = "youke";
        guestAccount.Password = quorvel::settings::text("chatGuestPassword");
        guestAccount.AccountType = kGuestAccountType;
        guestAccount.isGuest = true;
    }
    ChatSession::Login(guestAccount, [this](const int& code, const std::string& message) {
        onGuestLoginResult(code, message);
    });
}

void mainwindow::onGuestLoginResult(const int& code, const std::string& message)
{
    qDebug("登陆返回 code = %d , %s", code, message.c_str());
    if (code != 0) {
        qDebug("游客登录失败");
        postForSession(this, "游客登录失败", [](mainwindow* window) { window->reconnectChatServer(); });
        return;
    }
    postForSession(this, "心跳", [](mainwindow*) { ChatSession::StartHeartBeat(); });
    const std::string roomId = readCurrentRoomId();
    if (!roomId.empty()) {
        ChatSession::EnterRoom(roomId, [this](const int& enterCode, const std::string& enterMessage) {
            onGuestEnterRoomResult(enterCode, enterMessage);
        });
    }
}

void mainwindow::onGuestEnterRoomResult(const int& code, const std::string&)
{
    if (code != 0)
        qDebug("游客进房失败");
    // The count is the GUI thread's: reset it there, before the room's steps.
    postForSession(this, "进房结果", [code](mainwindow* window) {
        if (code != 0) {
            window->reconnectChatServer();
            return;
        }
        window->chatReconnectCount = 0;
        window->onChatRoomEntered();
    });
}

void mainwindow::onChatRoomEntered()
{
    if (bulletScreen)
        bulletScreen->showConnectResult(true);
    ChatSession::StartRoomHeartBeat(currentRoomId, [this](int code) { onRoomHeartBeatResult(code); });
    ChatSession::AddRoomBroadcastCallback(
        [this](const broadcast_protos::BusinessType& type, google::protobuf::Message* payload) {
            onRoomBroadcast(type, payload);
        });
}

// ---- losses and reconnects ------------------------------------------------------

void mainwindow::onChatSocketClosed(int code)
{
    if (code == ConnectionLostCode)
        postChatLoss("socket连接断开");
}

void mainwindow::onRoomHeartBeatResult(int code)
{
    if (code == ConnectionLostCode)
        postChatLoss("房间心跳连接超时");
}

// Whichever callback notices the loss, the reconnect runs on the GUI thread.
void mainwindow::postChatLoss(const char* logLine)
{
    postForSession(this, logLine, [logLine](mainwindow* window) {
        qDebug("%s", logLine);
        window->reconnectChatServer();
    });
    qDebug("弹幕连接丢失已转交界面线程：%s", logLine);
}

void mainwindow::reconnectChatServer()
{
    if (chatReconnectCount < kSilentReconnects) {
        qDebug("游客登录失败，连接弹幕服务器失败，正在重连");
        disconnectChatServer();
        const int delayMs = kFirstReconnectDelayMs << chatReconnectCount;
        ++chatReconnectCount;
        const unsigned epoch = chatEpoch.load();
        QTimer::singleShot(delayMs, this, [this, epoch] {
            if (epoch == chatEpoch.load())
                connectChatServer();
        });
        return;
    }
    qDebug("游客登录失败，重连弹幕服务器超过3次，请重新登陆！");
    if (bulletScreen)
        bulletScreen->showConnectResult(false);
    disconnectChatServer();
    alertdialog box(this);
    const unsigned epoch = chatEpoch.load();
    box.showAlert(
        QStringLiteral("连接弹幕服务器失败，请重连！"),
        [this, epoch] {
            // The broadcast may have ended while the question was up.
            if (epoch == chatEpoch.load())
                connectChatServer();
        },
        nullptr, true, QStringLiteral("重连"));
}

void mainwindow::disconnectChatServer()
{
    {
        std::lock_guard<std::mutex> lock(chatStateMutex);
        guestAccount.clear();
    }
    ChatSession::SetCloseCallback(SocketCloseCallback());
    ChatSession::Logout();
    ChatSession::StopHeartBeat();
    ChatSession::StopRoomHeartBeat();
}

// ---- broadcast lines ------------------------------------------------------------

void mainwindow::onRoomBroadcast(const int& type, const google::protobuf::Message* payload)
{
    QString line;
    switch (type) {
    case broadcast_protos::BusinessType_Chat: {
        qDebug("收到聊天广播");
        const auto* chat = ChatSession::payloadAs<chat_protos::PublicChatNotify>(payload);
        if (!chat)
            return;
        line = QStringLiteral("%1：%2").arg(isolatedText(utf8Text(chat->nick())),
                                           isolatedText(utf8Text(chat->info().text_msg())));
        break;
    }
    case broadcast_protos::BusinessType_FreeGift: {
        qDebug("收到免费礼物广播");
        const auto* gift = ChatSession::payloadAs<broadcast_protos::FreeGiftNotify>(payload);
        if (!gift || gift->roomid() != readCurrentRoomId())
            return;
        line = giftLine(gift->nick(), gift->giftid(), gift->count());
        break;
    }
    case broadcast_protos::BusinessType_PaidGift: {
        qDebug("收到付费送礼广播");
        const auto* gift = ChatSession::payloadAs<broadcast_protos::PaidGiftNotify>(payload);
        if (!gift || gift->roomid() != readCurrentRoomId() || gift->flag() == 0)
            return;
        line = giftLine(gift->nick(), giftIdFromText(gift->giftid()), gift->count());
        break;
    }
    default:
        return;
    }
    if (!bulletEnabled.load(std::memory_order_relaxed))
        return;
    postForSession(this, "弹幕", [line](mainwindow* window) {
        if (window->bulletScreen)
            window->bulletScreen->addBullet(line);
    });
}
