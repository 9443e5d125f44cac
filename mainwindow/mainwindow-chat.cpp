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

} // namespace

// All the chat library's callbacks hold of the window: a guard made on the
// GUI thread, the broadcast's count of chat sessions (which outlives the
// window), the session they serve and its room. Every begin and end of a
// session counts (the stream started, the host stopped, the stream was lost,
// the host signed out), and a step of an ended session is dropped instead of
// reconnecting or showing lines nobody asked for any more. They never touch
// the window on the library's threads (it may be going away right then);
// they post.
struct ChatLink {
    QPointer<mainwindow> window;
    std::shared_ptr<const std::atomic<unsigned>> sessions;
    unsigned epoch = 0;
    std::string room;

    bool current() const { return epoch == sessions->load(); }
};

namespace {

// Runs step with the window on the GUI thread, unless the window went or the
// session has ended since.
template <class Step>
void postForSession(const ChatLink& link, const char* what, Step step)
{
    postToGuiThread([link, what, step] {
        if (!link.window)
            return;
        if (!link.current()) {
            qDebug("弹幕会话已结束，丢弃：%s", what);
            return;
        }
        step(link.window.data());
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

// A new broadcast (or a stream that started again) begins a session of its
// own, with the full number of silent reconnects.
void mainwindow::beginChatSession()
{
    connectChatServer(broadcast.beginChat());
}

void mainwindow::connectChatServer(unsigned epoch)
{
    const ChatLink link{QPointer<mainwindow>(this), broadcast.chatSessions(), epoch, broadcast.room()};
    // Set before connecting, so that a connect that fails is reported as a
    // loss and reconnected like one, instead of leaving the session stalled.
    ChatSession::SetCloseCallback([link](int code) { onChatSocketClosed(link, code); });
    ChatSession::ConnectServer([link] {
        // A connect that completes after its session ended logs in nobody.
        postForSession(link, "弹幕服务器已连接", [link](mainwindow* window) { window->onChatServerConnected(link); });
    });
}

void mainwindow::endChatSession()
{
    broadcast.endChat();
    disconnectChatServer();
}

// On the GUI thread: the guest record is the window's.
void mainwindow::onChatServerConnected(const ChatLink& link)
{
    ChatSession::SetCloseCallback([link](int code) { onChatSocketClosed(link, code); });
    {
        std::lock_guard<std::mutex> lock(chatStateMutex);
        guestAccount.Username = "youke";
        guestAccount.Password = quorvel::settings::text("chatGuestPassword");
        guestAccount.AccountType = kGuestAccountType;
        guestAccount.isGuest = true;
    }
    ChatSession::Login(guestAccount, [link](const int& code, const std::string& message) {
        onGuestLoginResult(link, code, message);
    });
}

void mainwindow::onGuestLoginResult(const ChatLink& link, const int& code, const std::string& message)
{
    qDebug("登陆返回 code = %d , %s", code, message.c_str());
    if (code != 0) {
        qDebug("游客登录失败");
        postForSession(link, "游客登录失败", [](mainwindow* window) { window->reconnectChatServer(); });
        return;
    }
    postForSession(link, "心跳", [](mainwindow*) { ChatSession::StartHeartBeat(); });
    if (!link.room.empty() && link.current()) {
        ChatSession::EnterRoom(link.room, [link](const int& enterCode, const std::string& enterMessage) {
            onGuestEnterRoomResult(link, enterCode, enterMessage);
        });
    }
}

void mainwindow::onGuestEnterRoomResult(const ChatLink& link, const int& code, const std::string&)
{
    if (code != 0)
        qDebug("游客进房失败");
    // The count is the GUI thread's: reset it there, before the room's steps.
    postForSession(link, "进房结果", [code, link](mainwindow* window) {
        if (code != 0) {
            window->reconnectChatServer();
            return;
        }
        window->broadcast.chatReconnects = 0;
        window->onChatRoomEntered(link);
    });
}

void mainwindow::onChatRoomEntered(const ChatLink& link)
{
    if (bulletScreen)
        bulletScreen->showConnectResult(true);
    ChatSession::StartRoomHeartBeat(link.room, [link](int code) { onRoomHeartBeatResult(link, code); });
    ChatSession::AddRoomBroadcastCallback(
        [link](const broadcast_protos::BusinessType& type, google::protobuf::Message* payload) {
            onRoomBroadcast(link, type, payload);
        });
}

// ---- losses and reconnects ------------------------------------------------------

void mainwindow::onChatSocketClosed(const ChatLink& link, int code)
{
    if (code == ConnectionLostCode)
        postChatLoss(link, "socket连接断开");
}

void mainwindow::onRoomHeartBeatResult(const ChatLink& link, int code)
{
    if (code == ConnectionLostCode)
        postChatLoss(link, "房间心跳连接超时");
}

// Whichever callback notices the loss, the reconnect runs on the GUI thread.
void mainwindow::postChatLoss(const ChatLink& link, const char* logLine)
{
    postForSession(link, logLine, [logLine](mainwindow* window) {
        qDebug("%s", logLine);
        window->reconnectChatServer();
    });
    qDebug("弹幕连接丢失已转交界面线程：%s", logLine);
}

void mainwindow::reconnectChatServer()
{
    int& reconnects = broadcast.chatReconnects;
    if (reconnects < kSilentReconnects) {
        qDebug("游客登录失败，连接弹幕服务器失败，正在重连");
        disconnectChatServer();
        const int delayMs = kFirstReconnectDelayMs << reconnects;
        ++reconnects;
        const unsigned epoch = broadcast.chatSessions()->load();
        QTimer::singleShot(delayMs, this, [this, epoch] {
            if (broadcast.chatCurrent(epoch))
                connectChatServer(epoch);
        });
        return;
    }
    qDebug("游客登录失败，重连弹幕服务器超过3次，请重新登陆！");
    if (bulletScreen)
        bulletScreen->showConnectResult(false);
    disconnectChatServer();
    alertdialog box(this);
    const unsigned epoch = broadcast.chatSessions()->load();
    box.showAlert(
        QStringLiteral("连接弹幕服务器失败，请重连！"),
        [this, epoch] {
            // The broadcast may have ended while the question was up.
            if (broadcast.chatCurrent(epoch))
                connectChatServer(epoch);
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

void mainwindow::onRoomBroadcast(const ChatLink& link, const int& type, const google::protobuf::Message* payload)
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
        if (!gift || gift->roomid() != link.room)
            return;
        line = giftLine(gift->nick(), gift->giftid(), gift->count());
        break;
    }
    case broadcast_protos::BusinessType_PaidGift: {
        qDebug("收到付费送礼广播");
        const auto* gift = ChatSession::payloadAs<broadcast_protos::PaidGiftNotify>(payload);
        if (!gift || gift->roomid() != link.room || gift->flag() == 0)
            return;
        line = giftLine(gift->nick(), giftIdFromText(gift->giftid()), gift->count());
        break;
    }
    default:
        return;
    }
    if (!bulletEnabled.load(std::memory_order_relaxed))
        return;
    postForSession(link, "弹幕", [line](mainwindow* window) {
        if (window->bulletScreen)
            window->bulletScreen->addBullet(line);
    });
}
