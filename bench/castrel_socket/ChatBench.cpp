/*
 * Sets up a chat client against a simulated server and turns its callbacks into blocking calls
 * that return true or false. Callbacks update atomics, which waitUntil polls for up to ten
 * seconds. Joining a room connects first, then chains login, TCP start and room entry.
 */
#include "ChatBench.h"

#include <QuorvelSettings.h>

#include <fstream>

using namespace quorvel::test;

ChatBench::ChatBench()
{
    sim.useInThisProcess();
    SocketClient::SetSocketCloseCallBack([this](int code) {
        if (code == ConnectionLostCode)
            ++lost;
    });
}

ChatBench::~ChatBench()
{
    // The callback captures this, so it is removed before the object goes away.
    SocketClient::SetSocketCloseCallBack({});
    SocketClient::Close();
}

bool ChatBench::connect()
{
    // Comparing with the earlier count lets connect() be called again on the same bench.
    const int before = connected;
    SocketClient::Connect("127.0.0.1", sim.chatPort(), [this] { ++connected; });
    return waitUntil([&] { return connected > before; }, 10s);
}

bool ChatBench::joinRoom(const std::string& room)
{
    if (!connect())
        return false;
    std::atomic<int> entered{-1};
    LoginService().Login("youke", quorvel::settings::text("chatGuestPassword"), 8, true,
                         [&](BaseResponse&) {
                             LoginService().StartTcpConnection([&](BaseResponse&) {
                                 RoomService().EnterRoom(room, [&](BaseResponse& response) {
                                     auto* reply = dynamic_cast<socket_protos::ResultReply*>(response.GetData());
                                     // -1 means no answer yet, -2 a reply of another type; only 0
                                     // is success.
                                     entered = reply ? reply->result() : -2;
                                 });
                             });
                         });
    return waitUntil([&] { return entered != -1; }, 10s) && entered == 0;
}

long ChatBench::residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}
