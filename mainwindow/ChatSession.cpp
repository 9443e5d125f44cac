#include "ChatSession.h"

#include "QuorvelSettings.h"

#include <chat.pb.h>
#include <login.pb.h>
#include <socket_wire.pb.h>

#include <QtConcurrent>
#include <QtDebug>

#include <atomic>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

std::mutex chatStateMutex;
AccountInfo chatSessionAccount;

namespace {

// The library's objects keep no state; one of each serves the chat connection.
LoginService chatLoginService;
RoomService chatRoomService;
BroadcastService chatBroadcastService;
HeartBeatService chatHeartBeatService;
RoomHeartBeatService chatRoomHeartBeatService;

// Counts the teardowns: a connect still resolving its host when the session
// was torn down connects nowhere, and a login reply of a torn-down session
// fills no record (its owner may be gone). Raised under chatStateMutex.
std::atomic<unsigned> sessionGeneration{0};

const char* const kConnectionProblem = "服务端连接出现问题，请稍后重试";

// The first IPv4 address of host in dotted form, or empty.
std::string resolveHost(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return {};
    char dotted[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof(dotted)) != nullptr;
    freeaddrinfo(found);
    return ok ? dotted : std::string();
}

// The result of a reply that carries one socket_protos::ResultReply, or false
// when the reply has none.
bool replyResult(const BaseResponse& response, int& result)
{
    const auto* reply = ChatSession::payloadAs<socket_protos::ResultReply>(response.GetData());
    if (!reply)
        return false;
    result = reply->result();
    return true;
}

std::string sessionUuid()
{
    std::lock_guard<std::mutex> lock(chatStateMutex);
    return chatSessionAccount.uuid;
}

} // namespace

namespace ChatSession {

void ConnectServer(const ConnectedCallback& connected)
{
    const std::string host = quorvel::settings::text("chatServerHost");
    const int port = static_cast<int>(quorvel::settings::integer("chatServerPort"));
    const unsigned generation = sessionGeneration.load();
    // Name resolution may block for seconds; the GUI thread never waits on it.
    QtConcurrent::run([host, port, connected, generation] {
        const std::string address = resolveHost(host);
        if (address.empty()) {
            qDebug("弹幕服务器地址无法解析：%s", host.c_str());
            return;
        }
        if (generation == sessionGeneration.load())
            SocketClient::Connect(address, port, connected);
    });
}

bool CheckConnected(const ResultCallback& done)
{
    if (SocketClient::IsConnected())
        return true;
    if (done)
        done(ConnectionLostCode, kConnectionProblem);
    return false;
}

void Login(AccountInfo& record, const ResultCallback& done)
{
    if (!CheckConnected(done))
        return;
    std::string user;
    std::string password;
    int type = 0;
    bool guest = false;
    {
        std::lock_guard<std::mutex> lock(chatStateMutex);
        user = record.Username;
        password = record.Password;
        type = record.AccountType;
        guest = record.isGuest;
    }
    AccountInfo* filled = &record;
    const unsigned generation = sessionGeneration.load();
    chatLoginService.Login(user, password, type, guest, [filled, generation, done](BaseResponse& response) {
        OnLoginReply(response, *filled, generation, done);
    });
}

void OnLoginReply(BaseResponse& response, AccountInfo& record, unsigned generation, const ResultCallback& done)
{
    const auto* reply = payloadAs<login_protos::GetTokenRsp>(response.GetData());
    const unsigned result = reply ? reply->result() : 0;
    // A success that names no account would run the heartbeats for nobody
    // and leave the session stalled: it is a failure, and reconnects.
    if (!reply || ((result == 0 || result == 4) && reply->uuid().empty())) {
        qDebug("弹幕服务器的登录回复不可用");
        if (done)
            done(ServerErrorCode, kConnectionProblem);
        return;
    }
    if (result == 0 || result == 4) {
        {
            std::lock_guard<std::mutex> lock(chatStateMutex);
            if (generation != sessionGeneration.load()) {
                qDebug("弹幕登录回复属于已结束的会话，丢弃");
                return;
            }
            record.uuid = reply->uuid();
            record.Nickname = reply->nick_name();
            record.token = reply->token();
            record.AccessToken = reply->tick_token();
            chatSessionAccount = record;
            if (!record.isrememberpwd)
                record.Password.clear();
        }
        chatLoginService.StartTcpConnection([done](BaseResponse& tcpReply) { OnTcpConnectionReply(tcpReply, done); });
        return;
    }
    if (!done)
        return;
    const int code = static_cast<int>(result);
    if (result == 3)
        done(code, "账号或密码错误");
    else if (result == 6 || result == 8)
        done(code, "您的账号已被封禁");
    else
        done(code, "登录失败，请稍后重试");
}

void OnTcpConnectionReply(BaseResponse& response, const ResultCallback& done)
{
    if (!done)
        return;
    int result = 0;
    if (!replyResult(response, result))
        done(ConnectionLostCode, kConnectionProblem);
    else if (result == 0)
        done(0, std::string());
    else
        done(result, kConnectionProblem);
}

void EnterRoom(const std::string& roomId, const ResultCallback& done)
{
    chatRoomService.EnterRoom(roomId, [done](BaseResponse& response) { OnEnterRoomReply(response, done); });
}

void OnEnterRoomReply(BaseResponse& response, const ResultCallback& done)
{
    int result = 0;
    if (!done || !replyResult(response, result))
        return;
    if (result == 0)
        done(0, std::string());
    else
        done(result, "进房失败");
}

void StartHeartBeat()
{
    chatHeartBeatService.Start(sessionUuid());
}

void StartRoomHeartBeat(const std::string& roomId, const RoomHeartBeatCallback& callback)
{
    chatRoomHeartBeatService.Start(sessionUuid(), roomId, callback);
}

void StopHeartBeat()
{
    chatHeartBeatService.Stop();
}

void StopRoomHeartBeat()
{
    chatRoomHeartBeatService.Stop();
}

void AddRoomBroadcastCallback(const BroadcastHandler& handler)
{
    // A second registration under "room" replaces the first, so every room
    // entry may register again.
    chatBroadcastService.AddBroadcastCallback("room", [handler](BroadcastResponse& response) {
        DispatchBroadcast(response, handler);
    });
}

void DispatchBroadcast(BroadcastResponse& response, const BroadcastHandler& handler)
{
    if (!handler)
        return;
    for (const BroadcastMessage& message : response.GetMessages())
        handler(message.GetBusinessType(), message.GetData());
}

void SetCloseCallback(const SocketCloseCallback& callback)
{
    SocketClient::SetSocketCloseCallBack(callback);
}

void Logout()
{
    {
        std::lock_guard<std::mutex> lock(chatStateMutex);
        ++sessionGeneration;
        chatSessionAccount.clear();
    }
    chatLoginService.Logout();
    SocketClient::Close();
}

} // namespace ChatSession
