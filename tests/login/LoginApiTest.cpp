// The sign-in, go-live, phone-code, banned-rooms and avatar calls against
// castrel-sim: the code and text every reply gives the caller, and the
// sign-in state each leaves behind.

#include "CastrelSim.h"
#include "LoginApi.h"
#include "TestSupport.h"

#include <QuorvelSettings.h>

#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <future>
#include <thread>

using namespace quorvel::test;

namespace {

// Calls go through LoginApi to a simulator owned by the fixture, and the tests compare the
// answer's code and text, then the state LoginApi keeps: account, rooms, push addresses and banned
// rooms. signIn gathers answers given before the call returns; answerLater blocks on a promise for
// those given on another thread. That state and the settings belong to the process, not to the
// fixture, so within a test the order of steps and table rows matters. Failures are run after a
// success, so that what they must leave alone is there to be compared.
const char* const kServerTrouble = "服务端连接出现问题，请稍后重试";

// The starting values mean "no answer": calls is 0, and code is -1 because 0 is the code of
// success.
struct Result {
    int calls = 0;
    int code = -1;
    std::string message;
    bool onCallingThread = false;
};

// Keeps the list's order and duplicates, so comparing the result also checks the order in which
// the rooms were stored.
std::vector<std::string> roomIds()
{
    std::vector<std::string> ids;
    for (const RoomInfo& room : LoginApi::GetRoomList())
        ids.push_back(room.roomid);
    return ids;
}

// A new simulator is built for each test, so its variants don't carry over. SetUp clears the
// account, but push addresses and banned rooms outlast ClearCurrentAccount, as
// UnusableRepliesGiveTheCallsFailureText expects.
class LoginApiCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_.useInThisProcess();
        LoginApi::ClearCurrentAccount();
    }

    // The value stays in the environment after the call, so later steps of the same test run with
    // it until something sets it again.
    void setSetting(const char* name, const std::string& value)
    {
        ::setenv(quorvel::settings::environmentName(name).c_str(), value.c_str(), 1);
        // Has to follow setenv, since the reload is what picks up the new value.
        quorvel::settings::reload();
    }

    // Sign-in calls answer on the calling thread before they return.
    Result signIn(const std::string& user, const std::string& password, int type, bool remember = false)
    {
        AccountInfo account;
        account.Username = user;
        account.Password = password;
        account.AccountType = type;
        account.isrememberpwd = remember;
        Result result;
        const auto caller = std::this_thread::get_id();
        // The callback writes to locals by reference, which holds only while the answer comes
        // before the call returns. Counting the calls shows an answer given twice.
        LoginApi::GetInfoWithPwd(account, [&](const int& code, const std::string& message) {
            ++result.calls;
            result.code = code;
            result.message = message;
            result.onCallingThread = std::this_thread::get_id() == caller;
        });
        return result;
    }

    // Go-live and phone code answer later, on the library's thread.
    template <typename Call>
    Result answerLater(Call call)
    {
        // Shared, because after a time-out the callback can still run when this function has
        // returned, and it must then find a living promise. Sharing also makes the callback
        // copyable, which a std::promise by itself is not.
        auto promise = std::make_shared<std::promise<Result>>();
        const auto caller = std::this_thread::get_id();
        call([promise, caller](const int& code, const std::string& message) {
            // The count is a fixed 1: a second answer would make set_value throw std::future_error
            // instead of raising it.
            promise->set_value({1, code, message, std::this_thread::get_id() == caller});
        });
        auto future = promise->get_future();
        // After 30 seconds without an answer the caller gets the untouched Result, calls 0 and
        // code -1, so its checks fail instead of the test hanging.
        if (future.wait_for(30s) != std::future_status::ready)
            return {};
        return future.get();
    }

    // Always asks for account 601. The default token is the one a sign-in as "host" yields; tests
    // pass "stale" to have it refused.
    Result goLive(const std::string& room, const std::string& accessToken = "tick-601")
    {
        return answerLater([&](ResultCallback done) { LoginApi::GoToLive(room, "601", accessToken, done); });
    }

    CastrelSim sim_{SIGNIN_TEST_SCENARIO};
};

// The rows form one sequence and can't be reordered: the first signs 601 in, the failures expect
// that state untouched, and the last three sign in other accounts, each replacing part of what the
// row before left.
TEST_F(LoginApiCalls, SignInRepliesAndTheStateTheyLeave)
{
    struct Case {
        const char* name;
        // Runs just before the row's sign-in and sets up the simulator's answer or the settings
        // for it.
        std::function<void()> arrange;
        const char* user;
        const char* password;
        int type;
        int code;
        const char* message;
        // The state afterwards.
        const char* uuid;
        // Ids in the order of the reply. After a failed row these are still the rooms of the last
        // successful sign-in.
        std::vector<std::string> rooms;
        const char* defaultRoom;
        const char* artistRoom;
    };
    const std::vector<std::string> hostRooms = {"88", "99"};
    // Keeps just the pointer to the text, which is enough for string literals. A failing ASSERT
    // inside the lambda leaves the lambda alone, so the row still goes on to its sign-in.
    const auto variant = [this](const char* json) {
        return [this, json] { ASSERT_TRUE(sim_.setVariant(json)); };
    };
    // Selects the scenario's own login answer again, so that a variant chosen by an earlier row
    // doesn't decide this one.
    const auto none = [this] { ASSERT_TRUE(sim_.selectVariant("login", "default")); };
    const Case cases[] = {
        // The artist's entries in reply order; the short room of the own guild is the default.
        {"signed in", none, "host", "host-pass", 8, 0, "", "601", hostRooms, "88", "gA"},
        // Failures change nothing.
        {"wrong password", none, "host", "wrong", 8, 1, "账号或密码错误", "601", hostRooms, "88", "gA"},
        {"banned account", none, "banned", "banned-pass", 8, 1, "您的账号已被封禁", "601", hostRooms, "88", "gA"},
        {"banned, other result", variant(R"({"call":"login","code":1,"result":8})"), "host", "host-pass", 8, 1,
         "您的账号已被封禁", "601", hostRooms, "88", "gA"},
        {"token stage failed otherwise", variant(R"({"call":"login","code":1,"result":9})"), "host", "host-pass", 8,
         1, "登录失败，请稍后重试", "601", hostRooms, "88", "gA"},
        {"no artist", none, "viewer", "viewer-pass", 8, 2, "您还未成为Quorvel的主播，请先在网站上申请成为主播", "601",
         hostRooms, "88", "gA"},
        {"server's own failure", variant(R"({"call":"login","code":7})"), "host", "host-pass", 8, 7, kServerTrouble,
         "601", hostRooms, "88", "gA"},
        {"server error", variant(R"({"call":"login","httpStatus":502})"), "host", "host-pass", 8, ServerErrorCode,
         kServerTrouble, "601", hostRooms, "88", "gA"},
        {"connection refused",
         [this] { setSetting("platformBaseUrl", "http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/platform"); },
         "host", "host-pass", 8, ConnectionLostCode, kServerTrouble, "601", hostRooms, "88", "gA"},
        {"time-out",
         [this] {
             // The row before pointed the platform address at a port without a listener. Without
             // this step the call would be refused at once, and the row would still pass, since a
             // refusal and a time-out give the same code and text.
             sim_.useInThisProcess();
             // The limit of 1000 ms runs out well before the reply, which is held back for 4000
             // ms.
             setSetting("platformCallTimeoutMs", "1000");
             ASSERT_TRUE(sim_.setVariant(R"({"call":"login","delayMs":4000})"));
         },
         "host", "host-pass", 8, ConnectionLostCode, kServerTrouble, "601", hostRooms, "88", "gA"},
        // Two qualifying entries: the later one is the default; a five-byte id is listed, never the default.
        {"several short rooms", none, "13800138000", "246810", 6, 0, "", "602", {"1234", "12345", "4321"}, "4321",
         "gA"},
        // No artist info: the artist room is empty, and so is a guildless entry's guild.
        {"no artist info", none, "guildless", "guildless-pass", 11, 0, "", "603", {"55", "56"}, "55", ""},
        // No rooms at all: an empty list, and the default room of before.
        {"no rooms", none, "roomless", "roomless-pass", 8, 0, "", "604", {}, "55", "gA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Result result = signIn(c.user, c.password, c.type);
        EXPECT_EQ(result.calls, 1);
        EXPECT_TRUE(result.onCallingThread);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(LoginApi::GetCurrentAccount().uuid, c.uuid);
        EXPECT_EQ(roomIds(), c.rooms);
        // For "host" the rooms are 88 in guild gA and 99 in gB; the artist belongs to gA, so 88 is
        // the default. The roomless account has nothing to choose from and keeps 55 from the row
        // before.
        EXPECT_EQ(LoginApi::GetDefaultRoomId(), c.defaultRoom);
        EXPECT_EQ(LoginApi::GetArtistRoom(), c.artistRoom);
    }
}

// The account is signed in twice, and the other fields must come out the same whether or not the
// password is kept.
TEST_F(LoginApiCalls, SignedInAccountKeepsItsPasswordOnlyWhenRemembered)
{
    for (const bool remember : {false, true}) {
        SCOPED_TRACE(remember ? "remembered" : "not remembered");
        ASSERT_EQ(signIn("host", "host-pass", 8, remember).code, 0);
        const AccountInfo account = LoginApi::GetCurrentAccount();
        EXPECT_EQ(account.Password, remember ? "host-pass" : "");
        EXPECT_EQ(account.Username, "host");
        EXPECT_EQ(account.Nickname, "主播甲");
        EXPECT_EQ(account.token, "tok-601");
        EXPECT_EQ(account.AccessToken, "tick-601");
        EXPECT_EQ(account.AccountType, 8);
    }
    // Two sign-ins with two rooms each have run by now. A size of 2 therefore also shows that a
    // sign-in replaces the list; appending would have given 4.
    const std::vector<RoomInfo> rooms = LoginApi::GetRoomList();
    // Fatal, because the lines below index the second room.
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[1].room_name, "Room 99");
    EXPECT_EQ(rooms[1].sociatyid, "gB");
    EXPECT_EQ(rooms[1].sociaty_name, "Guild B");
    EXPECT_EQ(rooms[1].privilege, 2);
}

TEST_F(LoginApiCalls, SignInWithoutPassword)
{
    struct Case {
        const char* accessToken;
        int code;
        const char* message;
    };
    for (const Case& c : {Case{"tick-601", 0, ""}, Case{"stale", 1, "token已失效，请重新登录"}}) {
        SCOPED_TRACE(c.accessToken);
        // The first row stores the account's nickname. Cleared here, an empty nickname after the
        // stale token proves that the refused sign-in stored nothing.
        LoginApi::ClearCurrentAccount();
        AccountInfo account;
        account.uuid = "601";
        account.AccessToken = c.accessToken;
        Result result;
        // Captures by reference, so like signIn it depends on the answer coming before the call
        // returns.
        LoginApi::GetInfoWithoutPwd(account, [&](const int& code, const std::string& message) {
            ++result.calls;
            result.code = code;
            result.message = message;
        });
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(LoginApi::GetCurrentAccount().Nickname, c.code == 0 ? "主播甲" : "");
    }
}

// Two grants come first, the second without a secondary address. Each refusal then has to leave
// exactly that pair: the granted primary and an empty secondary.
TEST_F(LoginApiCalls, GoLiveCodesTextsAndPushAddresses)
{
    const std::string granted = "rtmp://127.0.0.1:1935/live/88_601";
    struct Case {
        const char* name;
        const char* variant; // empty: the scenario's own answer
        const char* accessToken;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"token refused", "", "stale", 1, "账号或密码错误"},
        {"account banned (6)", R"({"call":"goLive","code":1,"errorType":6})", "tick-601", 1, "您的账号已被封禁"},
        {"account banned (8)", R"({"call":"goLive","code":1,"errorType":8})", "tick-601", 1, "您的账号已被封禁"},
        {"token stage failed", R"({"call":"goLive","code":1,"errorType":5})", "tick-601", 1, "登录失败，请稍后重试"},
        {"another host live", R"({"call":"goLive","code":2,"errorType":3})", "tick-601", 2,
         "已经有其他主播在直播啦，请稍后再试"},
        {"room banned", R"({"call":"goLive","code":2,"errorType":7})", "tick-601", 2, "房间已被封禁，请联系管理员"},
        {"host banned (10)", R"({"call":"goLive","code":2,"errorType":10})", "tick-601", 2, "您已被封禁"},
        {"host banned (14)", R"({"call":"goLive","code":2,"errorType":14})", "tick-601", 2, "您已被封禁"},
        {"live elsewhere", R"({"call":"goLive","code":2,"errorType":11})", "tick-601", 2, "您已在其他房间直播了"},
        {"refused otherwise", R"({"call":"goLive","code":2,"errorType":4})", "tick-601", 2, "上麦失败"},
        {"no push address", R"({"call":"goLive","code":3})", "tick-601", 3, "获取推流地址失败，请稍后重试"},
        {"platform's own failure", R"({"call":"goLive","code":9})", "tick-601", 9, kServerTrouble},
        {"malformed reply", R"({"call":"goLive","malformed":true})", "tick-601", ServerErrorCode, kServerTrouble},
    };

    // Granted: both addresses stored, the second one even when it is empty.
    Result result = goLive("88");
    ASSERT_EQ(result.code, 0);
    EXPECT_EQ(result.message, "");
    // Unlike the sign-in calls, this one must answer on a thread other than the caller's.
    EXPECT_FALSE(result.onCallingThread);
    EXPECT_EQ(LoginApi::GetPrimaryPushUrl(), "rtmp://127.0.0.1:1935/live/88_601");
    EXPECT_EQ(LoginApi::GetSecondaryPushUrl(), "rtmp://127.0.0.1:1935/live/88_601_b");
    // The first grant left a secondary address ending in _b, so finding it empty afterwards proves
    // that the second grant overwrote it.
    ASSERT_TRUE(sim_.setVariant(R"({"call":"goLive","noSecondary":true})"));
    ASSERT_EQ(goLive("88").code, 0);
    EXPECT_EQ(LoginApi::GetPrimaryPushUrl(), granted);
    EXPECT_EQ(LoginApi::GetSecondaryPushUrl(), "");

    // Refusals: their texts, and the addresses of the last granted request stay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty variant selects the default answer. The first row needs that, because the grant
        // without a secondary address is still selected from above; its refusal then comes from
        // the stale token.
        if (*c.variant)
            ASSERT_TRUE(sim_.setVariant(c.variant));
        else
            ASSERT_TRUE(sim_.selectVariant("goLive", "default"));
        result = goLive("88", c.accessToken);
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(LoginApi::GetPrimaryPushUrl(), granted);
        // The global holds the same address as the getter returns, and the two must agree after a
        // refusal as well.
        EXPECT_EQ(primaryPushUrl, granted);
        EXPECT_EQ(LoginApi::GetSecondaryPushUrl(), "");
    }

    // Comes last because the changed address stays in force: go-live calls after it would no
    // longer reach the simulator.
    setSetting("platformBaseUrl", "http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/platform");
    result = goLive("88");
    EXPECT_EQ(result.code, ConnectionLostCode);
    EXPECT_EQ(result.message, kServerTrouble);
    EXPECT_EQ(LoginApi::GetPrimaryPushUrl(), granted);
}

// A 200 reply that lacks what its call needs is the call's failure: its text,
// and the state of the last good reply stays.
TEST_F(LoginApiCalls, UnusableRepliesGiveTheCallsFailureText)
{
    // Builds the good state first: a sign-in, a granted go-live and a filled ban list. The rows
    // below are measured against it.
    ASSERT_EQ(signIn("host", "host-pass", 8).code, 0);
    ASSERT_EQ(goLive("88").code, 0);
    const std::string granted = LoginApi::GetPrimaryPushUrl();
    const std::vector<int> banned = {12, 0, 99};
    LoginApi::GetChannelBanList();
    // The ban list call takes no callback, so its result can only be polled for.
    ASSERT_TRUE(waitUntil([&] { return LoginApi::GetBannedChannels() == banned; }, 30s));
    // With the account emptied, a uuid found after a row would mean that an unusable sign-in reply
    // had been stored. The push addresses and the ban list stay for comparison.
    LoginApi::ClearCurrentAccount();

    struct Case {
        const char* name;
        const char* call;
        const char* variant; // empty: an empty body
        const char* message;
    };
    const Case cases[] = {
        {"sign-in, empty body", "login", "", kServerTrouble},
        {"sign-in, cut after the code", "login", R"({"call":"login","truncateTo":2})", kServerTrouble},
        {"sign-in answered with a ban list", "login", R"({"call":"login","code":0,"bannedRooms":[5]})",
         kServerTrouble},
        {"sign-in without password, empty body", "tokenLogin", "", kServerTrouble},
        {"go-live, empty body", "goLive", "", kServerTrouble},
        {"go-live without an address", "goLive", R"({"call":"goLive","pushUrl":""})", kServerTrouble},
        {"go-live without a stream name", "goLive", R"({"call":"goLive","pushUrl":"rtmp://127.0.0.1:1935/live/"})",
         kServerTrouble},
        {"go-live, cut after the code", "goLive", R"({"call":"goLive","truncateTo":2})", kServerTrouble},
        {"phone code, empty body", "phoneCode", "", "获取验证码失败"},
        {"ban list, empty body", "banList", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without a variant gets an empty body for its call; the others get the variant's
        // reply.
        ASSERT_TRUE(*c.variant ? sim_.setVariant(c.variant) : sim_.setBody(c.call, ""));
        const std::string call = c.call;
        Result result;
        if (call == "login") {
            result = signIn("host", "host-pass", 8);
        } else if (call == "tokenLogin") {
            AccountInfo account;
            account.uuid = "601";
            account.AccessToken = "tick-601";
            LoginApi::GetInfoWithoutPwd(account, [&](const int& code, const std::string& message) {
                // The last value is a filler for the thread flag, which this test doesn't check.
                result = {1, code, message, true};
            });
        } else if (call == "goLive") {
            result = goLive("88");
        } else if (call == "phoneCode") {
            result = answerLater([](ResultCallback done) { LoginApi::GetPhoneCode("13800138000", done); });
        } else {
            // It reports to nobody: only the list it leaves shows.
            LoginApi::GetChannelBanList();
            // The library answers its calls in order: the phone code's answer
            // comes after the ban list's has been handled.
            ASSERT_TRUE(sim_.selectVariant("phoneCode", "default"));
            answerLater([](ResultCallback done) { LoginApi::GetPhoneCode("13800138000", done); });
            // Filled in by hand so that the shared checks below can run. What this row really
            // tests is that the ban list is still {12, 0, 99}.
            result = {1, ServerErrorCode, "", false};
        }
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.code, ServerErrorCode);
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(LoginApi::GetCurrentAccount().uuid.empty());
        EXPECT_EQ(LoginApi::GetPrimaryPushUrl(), granted);
        EXPECT_EQ(LoginApi::GetBannedChannels(), banned);
        // Puts the call's normal answer back, so that a row spoils no call but its own.
        ASSERT_TRUE(sim_.selectVariant(c.call, "default"));
    }
}

TEST_F(LoginApiCalls, PhoneCodeTexts)
{
    struct Case {
        const char* phone;
        int code;
        const char* message;
    };
    for (const Case& c : {Case{"13800138000", 0, "验证码已发送"}, Case{"123", 1, "获取验证码失败"}}) {
        SCOPED_TRACE(c.phone);
        const Result result =
            answerLater([&](ResultCallback done) { LoginApi::GetPhoneCode(c.phone, done); });
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, c.message);
    }
    // Changed after both replies were checked, since from here on phone-code requests no longer
    // reach the simulator.
    setSetting("platformBaseUrl", "http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/platform");
    const Result refused = answerLater([&](ResultCallback done) { LoginApi::GetPhoneCode("13800138000", done); });
    EXPECT_EQ(refused.code, ConnectionLostCode);
    // A lost connection gives this call's own failure text, where sign-in and go-live give the
    // general server text.
    EXPECT_EQ(refused.message, "获取验证码失败");
}

// Every reply appends, duplicates included; a failed one changes nothing.
TEST_F(LoginApiCalls, BannedRoomsAccumulate)
{
    LoginApi::GetChannelBanList();
    LoginApi::GetChannelBanList();
    // One reply holds 12, 0, 99, so two of them make six entries.
    const std::vector<int> twice = {12, 0, 99, 12, 0, 99};
    // Waits for the number of entries, as the calls report to nobody; the contents are compared
    // once both replies are in.
    ASSERT_TRUE(waitUntil([&] { return LoginApi::GetBannedChannels().size() == twice.size(); }, 30s));
    EXPECT_EQ(LoginApi::GetBannedChannels(), twice);

    ASSERT_TRUE(sim_.setVariant(R"({"call":"banList","httpStatus":500})"));
    LoginApi::GetChannelBanList();
    // The library answers its later calls in order: once the phone code is
    // answered, the failed banned-rooms reply has been handled.
    answerLater([&](ResultCallback done) { LoginApi::GetPhoneCode("13800138000", done); });
    EXPECT_EQ(LoginApi::GetBannedChannels(), twice);

    ASSERT_TRUE(sim_.setVariant(R"({"call":"banList","code":0,"bannedRooms":[5]})"));
    LoginApi::GetChannelBanList();
    // Six entries from before plus room 5 make seven. The failed reply in between must have added
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return LoginApi::GetBannedChannels().size() == twice.size() + 1; }, 30s));
    EXPECT_EQ(LoginApi::GetBannedChannels().back(), 5);
}

TEST_F(LoginApiCalls, AvatarBytesOrNothing)
{
    const std::string query = "?op=imageView2&mode=2&width=30&height=30&quality=100";
    struct Case {
        std::string url;
        bool picture;
        // 268435456 bytes are 256 MiB, far more than the avatar needs. The last row allows 64
        // bytes, so the same address that gave a picture in the first row gives nothing.
        const char* bodyLimit = "268435456";
    };
    for (const Case& c : {Case{sim_.httpBase() + "/avatar/fac/fac_601" + query, true},
                          Case{sim_.httpBase() + "/avatar/fac/fac_000" + query, false},
                          Case{"http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/fac/fac_601", false},
                          Case{sim_.httpBase() + "/avatar/fac/fac_601" + query, false, "64"}}) {
        SCOPED_TRACE(c.url + " limit " + c.bodyLimit);
        // Set for each row, the default included, so that no row runs with the limit of another.
        setSetting("httpMaxBodyBytes", c.bodyLimit);
        int calls = 0;
        // Starts non-empty, so that empty bytes can only have come from the callback.
        QByteArray bytes("unset");
        LoginApi::FetchAvatar(c.url, [&](QByteArray data) {
            ++calls;
            bytes = data;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(bytes.isEmpty(), !c.picture);
        // Bytes alone could be an error page; decoding them to 30 x 30 shows that the picture
        // asked for arrived.
        if (c.picture) {
            EXPECT_EQ(QImage::fromData(bytes).size(), QSize(30, 30));
        }
    }
    ::unsetenv(quorvel::settings::environmentName("httpMaxBodyBytes").c_str());
    // With the variable removed first, the reload drops the 64-byte limit for whatever runs later
    // in this process.
    quorvel::settings::reload();
}

// A PNG of width x height grey pixels, all black: a few hundred kilobytes
// that unpack to width x height bytes and more.
QByteArray blackPng(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Writes one PNG chunk: length, type, data, checksum. The length counts the data alone while
    // the checksum covers type and data, so for the header the length is 13 but the CRC runs over
    // 17 bytes. Both numbers are big-endian.
    const auto chunk = [&png](const char* type, const QByteArray& data) {
        QByteArray body(type, 4);
        body += data;
        const quint32 length = qToBigEndian(quint32(data.size()));
        png.append(reinterpret_cast<const char*>(&length), 4);
        png += body;
        const quint32 crc = qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), body.size())));
        png.append(reinterpret_cast<const char*>(&crc), 4);
    };
    // Width and height take the first eight bytes. The zeros left in place select grey, the
    // standard compression and filter methods, and no interlace.
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bits per sample; grey, no interlace
    chunk("IHDR", header);

    // Zeroed, so that zlib uses its own allocation functions.
    z_stream stream = {};
    deflateInit(&stream, 9);
    // One row serves for the whole picture, so memory stays small however high it is. For 16384 x
    // 16384 the unpacked data is 16385 x 16384 = 268,451,840 bytes.
    const QByteArray row(int(width) + 1, '\0'); // filter byte, then the pixels
    QByteArray packed;
    char out[65536];
    // Runs height + 1 times: the extra pass feeds no input and tells zlib to finish the stream.
    for (quint32 y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        stream.avail_in = last ? 0 : uInt(row.size());
        // A completely filled buffer means that more output may be waiting, so deflate is called
        // again until it leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof(out);
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            packed.append(out, int(sizeof(out) - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    chunk("IDAT", packed);
    chunk("IEND", QByteArray());
    return png;
}

// The process's largest resident size so far, in kilobytes.
long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // Matches at the start of the line only; stol then skips the blanks and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Pictures of ordinary size must decode, and non-pictures must give a null image. The oversized
// ones must be refused without being unpacked, which the process's peak memory shows.
TEST_F(LoginApiCalls, AnAvatarIsDecodedOnlyWhenItsSizeIsOneAnAvatarMayHave)
{
    QByteArray served;
    LoginApi::FetchAvatar(sim_.httpBase() + "/avatar/fac/fac_601?op=imageView2&mode=2&width=30&height=30&quality=100",
                          [&](QByteArray data) { served = data; });
    EXPECT_EQ(LoginApi::DecodeAvatar(served).size(), QSize(30, 30));
    EXPECT_EQ(LoginApi::DecodeAvatar(blackPng(640, 480)).size(), QSize(640, 480)) << "a photograph as it came";
    EXPECT_TRUE(LoginApi::DecodeAvatar("no picture at all").isNull());
    EXPECT_TRUE(LoginApi::DecodeAvatar(QByteArray()).isNull());

    const QByteArray bomb = blackPng(16384, 16384);
    // Makes sure that the input is under 1 MiB packed, so that a large rise in memory could only
    // come from unpacking it.
    ASSERT_LT(bomb.size(), 1 << 20);
    // Read after the large picture has been built, so that the cost of building it is already in
    // the baseline.
    const long before = peakResidentKb();
    EXPECT_TRUE(LoginApi::DecodeAvatar(bomb).isNull());
    // 64 x 100000 is 6.4 million pixels, far fewer than the 268 million above, so it is the height
    // that gets it refused.
    EXPECT_TRUE(LoginApi::DecodeAvatar(blackPng(64, 100000)).isNull()) << "one side is enough";
    // Decoded, it would take 256 MB at the least.
    EXPECT_LT(peakResidentKb() - before, 32 * 1024) << "the picture was decoded";
}

} // namespace
