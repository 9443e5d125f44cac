// The chat-server connection of Castrel_Socket against castrel-sim: guest
// sign-in, room entry, broadcasts of every kind, heartbeats, losses reported
// with 1001, reconnects, and broken frames that close the connection.

#include <CastrelSim.h>
#include <CastrelSocket.h>
#include <QuorvelSettings.h>
#include <TestSupport.h>

#include "chat.pb.h"
#include "login.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace quorvel::test;

namespace {

// Everything the connection reported, from its thread.
struct Reports {
    std::mutex mutex;
    std::vector<int> closeCodes;
    std::vector<int> roomHeartBeatCodes;
    std::vector<std::pair<int, std::string>> broadcasts; // kind, text read from the payload
    int connected = 0;

    template <typename Read>
    auto read(Read reader)
    {
        std::lock_guard lock(mutex);
        return reader();
    }
};

// What a test reads of one result reply (-1: no reply yet, -2: no message).
int resultOf(BaseResponse& response)
{
    const auto* reply = dynamic_cast<const socket_protos::ResultReply*>(response.GetData());
    return reply ? reply->result() : -2;
}

class ChatConnection : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_.useInThisProcess();
        // Short enough for quick tests, long enough for a loaded machine.
        setSetting("heartbeatIntervalMs", "150");
        setSetting("heartbeatTimeoutMs", "1500");
        SocketClient::SetSocketCloseCallBack([this](int code) {
            std::lock_guard lock(reports_.mutex);
            reports_.closeCodes.push_back(code);
        });
    }

    void TearDown() override
    {
        SocketClient::SetSocketCloseCallBack({});
        HeartBeatService().Stop();
        RoomHeartBeatService().Stop();
        BroadcastService().AddBroadcastCallback("room", {});
        SocketClient::Close();
    }

    void setSetting(const char* name, const std::string& value)
    {
        ::setenv(quorvel::settings::environmentName(name).c_str(), value.c_str(), 1);
        quorvel::settings::reload();
    }

    bool connect()
    {
        const int before = reports_.read([&] { return reports_.connected; });
        if (!SocketClient::Connect("127.0.0.1", sim_.chatPort(), [this] {
                std::lock_guard lock(reports_.mutex);
                ++reports_.connected;
            }))
            return false;
        return waitUntil([&] { return reports_.read([&] { return reports_.connected > before; }); }, 10s) &&
               SocketClient::IsConnected();
    }

    // Guest login and TCP start; the guest's uuid, or empty on failure.
    std::string signInAsGuest()
    {
        std::mutex mutex;
        std::string uuid;
        int tcpResult = -1;
        LoginService().Login("youke", quorvel::settings::text("chatGuestPassword"), 8, true,
                             [&](BaseResponse& response) {
                                 const auto* token = dynamic_cast<const login_protos::GetTokenRsp*>(response.GetData());
                                 if (!token || token->result() != 0)
                                     return;
                                 {
                                     std::lock_guard lock(mutex);
                                     uuid = token->uuid();
                                 }
                                 // Called from inside the login's callback, as the program does.
                                 LoginService().StartTcpConnection([&](BaseResponse& started) {
                                     std::lock_guard lock(mutex);
                                     tcpResult = resultOf(started);
                                 });
                             });
        const bool done = waitUntil([&] {
            std::lock_guard lock(mutex);
            return tcpResult != -1;
        }, 10s);
        std::lock_guard lock(mutex);
        return done && tcpResult == 0 ? uuid : std::string();
    }

    int enterRoom(const std::string& room)
    {
        std::atomic<int> result{-1};
        RoomService().EnterRoom(room, [&](BaseResponse& response) { result = resultOf(response); });
        waitUntil([&] { return result != -1; }, 10s);
        return result;
    }

    // Connected, signed in and in the room, with broadcasts recorded.
    void joinRoom(const std::string& room)
    {
        ASSERT_TRUE(connect());
        const std::string uuid = signInAsGuest();
        ASSERT_FALSE(uuid.empty());
        ASSERT_EQ(enterRoom(room), 0);
        BroadcastService().AddBroadcastCallback("room", [this](BroadcastResponse& response) {
            for (const BroadcastMessage& message : response.GetMessages()) {
                std::string text;
                if (auto* chat = dynamic_cast<chat_protos::PublicChatNotify*>(message.GetData()))
                    text = chat->nick() + ":" + chat->info().text_msg();
                else if (auto* gift = dynamic_cast<broadcast_protos::FreeGiftNotify*>(message.GetData()))
                    text = gift->nick() + "@" + gift->roomid() + " gift " + std::to_string(gift->giftid()) + " x" +
                           std::to_string(gift->count());
                else if (auto* paid = dynamic_cast<broadcast_protos::PaidGiftNotify*>(message.GetData()))
                    text = paid->nick() + "@" + paid->roomid() + " paid " + paid->giftid() + " x" +
                           std::to_string(paid->count()) + " flag " + std::to_string(paid->flag());
                else if (message.GetData())
                    text = "unexpected message";
                std::lock_guard lock(reports_.mutex);
                reports_.broadcasts.emplace_back(message.GetBusinessType(), text);
            }
        });
        uuid_ = uuid;
    }

    bool waitForClose(size_t count)
    {
        return waitUntil([&] { return reports_.read([&] { return reports_.closeCodes.size() >= count; }); }, 10s);
    }

    TempHome home_;
    CastrelSim sim_{CASTREL_SOCKET_TEST_SCENARIO};
    Reports reports_;
    std::string uuid_;
};

TEST_F(ChatConnection, GuestSignInAndRoomEntry)
{
    ASSERT_TRUE(connect());
    EXPECT_FALSE(signInAsGuest().empty());
    EXPECT_EQ(enterRoom("99"), 0);
    EXPECT_EQ(enterRoom("12345"), 5); // a room the chat server doesn't know
    EXPECT_TRUE(waitUntil([&] { return sim_.sessionsInRoom("99") == 1; }, 10s));

    // A wrong guest password is the platform's "wrong account or password".
    std::atomic<int> result{-1};
    LoginService().Login("youke", "not-it", 8, true, [&](BaseResponse& response) {
        const auto* token = dynamic_cast<const login_protos::GetTokenRsp*>(response.GetData());
        result = token ? static_cast<int>(token->result()) : -2;
    });
    EXPECT_TRUE(waitUntil([&] { return result != -1; }, 10s));
    EXPECT_EQ(result, 3);
    EXPECT_TRUE(reports_.read([&] { return reports_.closeCodes.empty(); }));
}

TEST_F(ChatConnection, RepliesWithoutMessageAndRefusals)
{
    ASSERT_TRUE(connect());
    ASSERT_FALSE(signInAsGuest().empty());
    struct Case {
        const char* variant;
        int result; // -2: a reply without message
    };
    for (const Case& c : {Case{R"({"call":"enterRoom","result":9})", 9}, Case{R"({"call":"enterRoom","noMessage":true})", -2}}) {
        SCOPED_TRACE(c.variant);
        ASSERT_TRUE(sim_.setVariant(c.variant));
        EXPECT_EQ(enterRoom("88"), c.result);
    }
}

TEST_F(ChatConnection, EveryBroadcastKindReachesTheCallbackInOrder)
{
    joinRoom("88");
    ASSERT_TRUE(sim_.chat("88", "Ann", "你好"));
    ASSERT_TRUE(sim_.freeGift("88", "Bob", 12, 3));
    ASSERT_TRUE(sim_.paidGift("88", "Cy", "40", 2, 1));
    ASSERT_TRUE(sim_.freeGift("88", "Dee", 5, 1, "99")); // a gift for another room, as sent
    ASSERT_TRUE(sim_.broadcastKind("88", 7, "0a0b"));    // a kind nobody knows
    ASSERT_TRUE(sim_.broadcastKind("88", 1, "ffff"));    // a chat item that doesn't parse
    ASSERT_TRUE(sim_.chat("99", "Eve", "elsewhere"));    // not this room's broadcast

    const std::vector<std::pair<int, std::string>> expected = {
        {1, "Ann:你好"},
        {2, "Bob@88 gift 12 x3"},
        {3, "Cy@88 paid 40 x2 flag 1"},
        {2, "Dee@99 gift 5 x1"},
        {7, ""},
        {1, ""},
    };
    EXPECT_TRUE(waitUntil([&] { return reports_.read([&] { return reports_.broadcasts.size() >= expected.size(); }); },
                          10s));
    EXPECT_EQ(reports_.read([&] { return reports_.broadcasts; }), expected);
    EXPECT_TRUE(reports_.read([&] { return reports_.closeCodes.empty(); }));
}

// Two seconds of broadcasts at 1,000 a second: none lost, none reordered.
// (bench_chat_flood runs this for longer; here only loss and order count.)
TEST_F(ChatConnection, BroadcastFloodArrivesCompleteAndInOrder)
{
    joinRoom("88");
    const int count = 2000;
    ASSERT_TRUE(sim_.flood("88", count, 1000));
    ASSERT_TRUE(waitUntil([&] { return reports_.read([&] { return reports_.broadcasts.size() >= count; }); }, 30s));
    const auto received = reports_.read([&] { return reports_.broadcasts; });
    ASSERT_EQ(received.size(), size_t(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(received[i].second, "flood:" + std::to_string(i)) << "at " << i;
}

// A callback that throws doesn't take the connection's thread with it.
TEST_F(ChatConnection, ThrowingCallbackLeavesTheConnectionServing)
{
    joinRoom("88");
    std::atomic<int> seen{0};
    BroadcastService().AddBroadcastCallback("room", [&](BroadcastResponse&) {
        if (++seen == 1)
            throw std::runtime_error("a handler's own fault");
    });
    ASSERT_TRUE(sim_.chat("88", "Ann", "first"));
    ASSERT_TRUE(sim_.chat("88", "Ann", "second"));
    EXPECT_TRUE(waitUntil([&] { return seen == 2; }, 10s));
    EXPECT_EQ(enterRoom("99"), 0);
    EXPECT_TRUE(SocketClient::IsConnected());
}

// A second registration for a topic replaces the first.
TEST_F(ChatConnection, SecondBroadcastRegistrationReplacesTheFirst)
{
    joinRoom("88");
    std::atomic<int> second{0};
    BroadcastService().AddBroadcastCallback("room", [&](BroadcastResponse& response) {
        second += static_cast<int>(response.GetMessages().size());
    });
    ASSERT_TRUE(sim_.chat("88", "Ann", "once"));
    EXPECT_TRUE(waitUntil([&] { return second == 1; }, 10s));
    EXPECT_TRUE(reports_.read([&] { return reports_.broadcasts.empty(); }));
}

// Losses of every kind: reported once with 1001, and the connection is down.
TEST_F(ChatConnection, LostConnectionsAreReportedWith1001)
{
    struct Case {
        const char* name;
        std::function<void(CastrelSim&)> lose;
    };
    const Case cases[] = {
        {"dropped by the server", [](CastrelSim& sim) { ASSERT_TRUE(sim.dropConnections()); }},
        {"heartbeat unanswered", [](CastrelSim& sim) { ASSERT_TRUE(sim.answerHeartbeats(false)); }},
        {"frame over the size limit", [](CastrelSim& sim) { ASSERT_TRUE(sim.garbage("oversize", 1)); }},
        {"frame that doesn't parse", [](CastrelSim& sim) { ASSERT_TRUE(sim.garbage("malformed", 1)); }},
        {"frame of no kind", [](CastrelSim& sim) { ASSERT_TRUE(sim.garbage("badkind", 1)); }},
        {"random bytes", [](CastrelSim& sim) { ASSERT_TRUE(sim.garbage("random", 3)); }},
    };
    size_t losses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_.answerHeartbeats(true));
        joinRoom("88");
        HeartBeatService().Start(uuid_);
        c.lose(sim_);
        ASSERT_TRUE(waitForClose(++losses));
        EXPECT_EQ(reports_.read([&] { return reports_.closeCodes.back(); }), ConnectionLostCode);
        EXPECT_FALSE(SocketClient::IsConnected());
        HeartBeatService().Stop();
    }
    // Each loss is reported once.
    EXPECT_EQ(reports_.read([&] { return reports_.closeCodes.size(); }), losses);
}

TEST_F(ChatConnection, RoomHeartBeatTimeOutIsReportedOnce)
{
    joinRoom("88");
    std::mutex mutex;
    std::vector<int> codes;
    RoomHeartBeatService().Start(uuid_, "88", [&](int code) {
        std::lock_guard lock(mutex);
        codes.push_back(code);
    });
    ASSERT_TRUE(sim_.answerHeartbeats(false));
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return !codes.empty();
    }, 10s));
    // Well past another time-out: still one report, and the room heartbeat
    // alone doesn't take the connection down.
    ASSERT_TRUE(sim_.answerHeartbeats(true));
    EXPECT_FALSE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return codes.size() > 1;
    }, 2000ms));
    std::lock_guard lock(mutex);
    EXPECT_EQ(codes, std::vector<int>{ConnectionLostCode});
    EXPECT_TRUE(SocketClient::IsConnected());
}

// Heartbeats that are answered keep the connection for many time-outs.
TEST_F(ChatConnection, AnsweredHeartBeatsKeepTheConnection)
{
    joinRoom("88");
    HeartBeatService().Start(uuid_);
    RoomHeartBeatService().Start(uuid_, "88", [&](int code) {
        std::lock_guard lock(reports_.mutex);
        reports_.roomHeartBeatCodes.push_back(code);
    });
    // Two time-outs' worth of heartbeats.
    EXPECT_TRUE(waitUntil([&] { return sim_.heartBeats() >= 20; }, 20s));
    EXPECT_TRUE(SocketClient::IsConnected());
    EXPECT_TRUE(reports_.read([&] { return reports_.closeCodes.empty() && reports_.roomHeartBeatCodes.empty(); }));
}

// After a loss the client reconnects from inside the close callback, as the
// program's reconnect does, and everything works again.
TEST_F(ChatConnection, ReconnectFromTheCloseCallback)
{
    joinRoom("88");
    std::atomic<int> reconnected{0};
    SocketClient::SetSocketCloseCallBack([&](int code) {
        if (code == ConnectionLostCode)
            SocketClient::Connect("127.0.0.1", sim_.chatPort(), [&] { ++reconnected; });
    });
    ASSERT_TRUE(sim_.dropConnections());
    ASSERT_TRUE(waitUntil([&] { return reconnected == 1 && SocketClient::IsConnected(); }, 10s));
    ASSERT_FALSE(signInAsGuest().empty());
    ASSERT_EQ(enterRoom("88"), 0);
    ASSERT_TRUE(sim_.chat("88", "Ann", "again"));
    EXPECT_TRUE(waitUntil([&] { return reports_.read([&] { return reports_.broadcasts.size() == 1; }); }, 10s));
}

// Close drops what is still under way: no reply, and no loss reported.
TEST_F(ChatConnection, RepliesOfAClosedConnectionAreDropped)
{
    ASSERT_TRUE(connect());
    ASSERT_FALSE(signInAsGuest().empty());
    ASSERT_TRUE(sim_.setVariant(R"({"call":"enterRoom","delayMs":300})"));
    std::atomic<int> replies{0};
    RoomService().EnterRoom("88", [&](BaseResponse&) { ++replies; });
    SocketClient::Close();
    EXPECT_FALSE(SocketClient::IsConnected());

    // A new connection is not answered with the old one's reply either.
    ASSERT_TRUE(connect());
    EXPECT_FALSE(waitUntil([&] { return replies > 0; }, 1s));
    EXPECT_TRUE(reports_.read([&] { return reports_.closeCodes.empty(); }));

    // Requests without a connection go nowhere.
    SocketClient::Close();
    LoginService().StartTcpConnection([&](BaseResponse&) { ++replies; });
    EXPECT_FALSE(waitUntil([&] { return replies > 0; }, 300ms));
}

TEST_F(ChatConnection, ConnectFailuresAndServerThatVanishesMidCall)
{
    EXPECT_FALSE(SocketClient::Connect("chat.example", sim_.chatPort(), {}));

    // Nothing listens: the connect fails and the loss is reported.
    SocketClient::Connect("127.0.0.1", freeTcpPort(), {});
    ASSERT_TRUE(waitForClose(1));

    // The server goes away while a login is under way.
    ASSERT_TRUE(connect());
    ASSERT_TRUE(sim_.setVariant(R"({"call":"chatLogin","delayMs":5000})"));
    std::atomic<int> replies{0};
    LoginService().Login("youke", quorvel::settings::text("chatGuestPassword"), 8, true,
                         [&](BaseResponse&) { ++replies; });
    EXPECT_TRUE(waitUntil([&] { return sim_.sessions() == 1; }, 10s));
    sim_.killNow();
    ASSERT_TRUE(waitForClose(2));
    EXPECT_EQ(reports_.read([&] { return reports_.closeCodes; }),
              (std::vector<int>{ConnectionLostCode, ConnectionLostCode}));
    EXPECT_EQ(replies, 0);
    EXPECT_FALSE(SocketClient::IsConnected());
}

} // namespace
