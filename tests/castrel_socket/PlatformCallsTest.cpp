// The platform calls and downloads of Castrel_Socket against castrel-sim:
// every reply variant reaches its callback with the right code, on the
// thread the caller relies on, and transport failures read 1001 (status 0
// for downloads).

#include <CastrelSim.h>
#include <CastrelSocket.h>
#include <QuorvelSettings.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <memory>
#include <thread>
#include <vector>

using namespace quorvel::test;

namespace {

// What one BizResponse callback delivered, and where.
struct BizOutcome {
    // Counts the callbacks, so a missing one (0) and a repeated one (2) both fail the check for
    // exactly one call.
    int calls = 0;
    // No case expects -1, so an outcome that no callback filled cannot pass for a reply.
    int code = -1;
    // Owns the record, which makes BizOutcome movable but not copyable. It stays null until a
    // callback has run.
    std::unique_ptr<BizResponse> response;
    std::thread::id thread;
};

// GoogleTest builds a new fixture object for each test, so the simulator and the service are never
// shared between tests. Within one test they are shared: a variant chosen for one case has to be
// replaced before the next case relies on another answer.
class PlatformCalls : public ::testing::Test {
protected:
    void SetUp() override { sim_.useInThisProcess(); }

    // Points the platform calls somewhere else for the rest of the test.
    void setSetting(const char* name, const std::string& value)
    {
        ::setenv(quorvel::settings::environmentName(name).c_str(), value.c_str(), 1);
        // The variable must hold its new value by the time reload() runs, so the order matters.
        // The 1 passed to setenv replaces an earlier value, so a test can set one name twice, as
        // the loop over refused and silent servers does with platformBaseUrl.
        quorvel::settings::reload();
    }

    // For calls that answer before they return.
    template <typename Call>
    BizOutcome callNow(Call call)
    {
        // The callback writes into this local by reference, which works only for calls that run it
        // before they return. A call that answers later has to go through callLater.
        BizOutcome outcome;
        call([&](const int& code, BizResponse* response) {
            ++outcome.calls;
            outcome.code = code;
            outcome.response.reset(response); // every receiver deletes its record
            outcome.thread = std::this_thread::get_id();
        });
        return outcome;
    }

    // For calls that answer later, on the library's thread.
    template <typename Call>
    BizOutcome callLater(Call call)
    {
        // The callback holds its own share of the promise, so the promise still exists if the
        // answer comes after the wait below has given up. Sharing it also keeps the lambda
        // copyable, which capturing the move-only promise itself would not.
        auto promise = std::make_shared<std::promise<BizOutcome>>();
        call([promise](const int& code, BizResponse* response) {
            BizOutcome outcome;
            // Set rather than counted: a second callback could not change the outcome, because
            // set_value throws std::future_error once a value is stored.
            outcome.calls = 1;
            outcome.code = code;
            outcome.response.reset(response);
            outcome.thread = std::this_thread::get_id();
            // Comes last, since the waiting thread may read the outcome as soon as the value is
            // set.
            promise->set_value(std::move(outcome));
        });
        // Taking the future after the call loses nothing: a value set in the meantime waits in the
        // promise's shared state.
        auto future = promise->get_future();
        // A timeout gives the default outcome, with calls 0, code -1 and no response, so a reply
        // that never comes ends in a failed check and not in a hang.
        if (future.wait_for(30s) != std::future_status::ready)
            return {};
        return future.get();
    }

    // ASSERT_TRUE returns from this helper only, so the test body carries on after a refused
    // variant. The JSON in the message shows which one it was.
    void variant(const std::string& json) { ASSERT_TRUE(sim_.setVariant(json)) << json; }

    // Declared before the simulator and the service, so it is built before them and destroyed
    // after them.
    TempHome home_;
    CastrelSim sim_{CASTREL_SOCKET_TEST_SCENARIO};
    LoginService service_;
};

// A refused sign-in still delivers a record, and its token result tells apart refusals that share
// a code: with code 1, a wrong password gives 3 and a banned account gives 8.
TEST_F(PlatformCalls, SignInRepliesReachTheCallingThreadWithTheirCode)
{
    struct Case {
        const char* name;
        const char* variant; // empty: the scenario's own answer
        const char* user;
        const char* password;
        int type;
        int code;
        // 0 is expected for a good sign-in and also for the HTTP error, so this value says nothing
        // without the code next to it.
        unsigned tokenResult;
        const char* uuid;
        // Number of privilege entries: 4 for the host who signs in, 0 for each sign-in that fails.
        int rooms;
    };
    // The last three cases use good credentials, so only the altered reply can cause the failure.
    // The platform's own code 7 comes through unchanged, while an HTTP 500 and a malformed body
    // both turn into ServerErrorCode.
    const Case cases[] = {
        {"signed in", "", "host", "host-pass", 8, 0, 0, "501", 4},
        {"wrong password", "", "host", "wrong", 8, 1, 3, "", 0},
        {"other account type", "", "host", "host-pass", 6, 1, 3, "", 0},
        {"banned account", "", "banned", "banned-pass", 8, 1, 8, "", 0},
        {"no artist", "", "viewer", "viewer-pass", 11, 2, 0, "", 0},
        {"platform's own failure", R"({"call":"login","code":7})", "host", "host-pass", 8, 7, 0, "", 0},
        {"HTTP error", R"({"call":"login","httpStatus":500})", "host", "host-pass", 8, ServerErrorCode, 0, "", 0},
        {"malformed reply", R"({"call":"login","malformed":true})", "host", "host-pass", 8, ServerErrorCode, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One simulator serves the whole table, so each pass chooses its answer explicitly. A case
        // with an empty variant selects "default" and so does not depend on the case before it.
        if (*c.variant)
            variant(c.variant);
        else
            ASSERT_TRUE(sim_.selectVariant("login", "default"));

        const BizOutcome outcome = callNow([&](auto done) {
            service_.GetInfoWithPwd(c.user, c.password, c.type, false, done);
        });
        // Stops the test if the callback did not run exactly once, before the checks below read a
        // record that may not be there.
        ASSERT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.thread, std::this_thread::get_id());
        EXPECT_EQ(outcome.code, c.code);
        ASSERT_NE(outcome.response, nullptr);
        EXPECT_EQ(outcome.response->GetTokenReply().result(), c.tokenResult);
        EXPECT_EQ(outcome.response->GetTokenReply().uuid(), c.uuid);
        EXPECT_EQ(outcome.response->GetPrivilegeReply().data_size(), c.rooms);
    }
}

// Signs the same account in by password and by access token and expects the same record from both,
// so a change to how one of the two replies is read shows up as a difference here.
TEST_F(PlatformCalls, SignInCarriesTokenArtistAndPrivilegesInReplyOrder)
{
    for (const bool withPassword : {true, false}) {
        SCOPED_TRACE(withPassword ? "with password" : "with access token");
        const BizOutcome outcome = callNow([&](auto done) {
            if (withPassword)
                service_.GetInfoWithPwd("host", "host-pass", 8, false, done);
            else
                service_.GetInfoWithoutPwd("501", "tick-501", done);
        });
        ASSERT_EQ(outcome.code, 0);
        const auto& token = outcome.response->GetTokenReply();
        EXPECT_EQ(token.nick_name(), "主播甲");
        EXPECT_EQ(token.token(), "tok-501");
        EXPECT_EQ(token.tick_token(), "tick-501");
        EXPECT_EQ(outcome.response->GetArtistInfoReply().info().room(), "gA");
        EXPECT_EQ(outcome.response->GetArtistInfoReply().info().home_id(), "home-501");
        const auto& rooms = outcome.response->GetPrivilegeReply().data();
        // Fatal on purpose: the checks below index up to rooms[3], which needs all four entries.
        ASSERT_EQ(rooms.size(), 4);
        EXPECT_EQ(rooms[0].roomid(), "88");
        EXPECT_EQ(rooms[0].sociaty_name(), "Guild A");
        EXPECT_EQ(rooms[1].privilege(), 4u);
        EXPECT_EQ(rooms[3].roomid(), "66");
    }

    // An outdated access token gives code 1 with token result 0, unlike a wrong password, where
    // code 1 comes with result 3.
    const BizOutcome expired = callNow([&](auto done) { service_.GetInfoWithoutPwd("501", "old", done); });
    EXPECT_EQ(expired.code, 1);
    EXPECT_EQ(expired.response->GetTokenReply().result(), 0u);
}

TEST_F(PlatformCalls, GoLiveRepliesArriveOnTheLibraryThread)
{
    struct Case {
        const char* name;
        const char* variant;
        const char* room;
        const char* accessToken;
        int code;
        int errorType;
        const char* primary;
        const char* secondary;
    };
    // Under code 2 the error type tells the causes apart: 7 for room 66, 4 for room 7, and 11 when
    // the host is live elsewhere. A granted address ends in room and account, so room 88 and
    // account 501 give 88_501, with _b added for the secondary one. Each refusal leaves both
    // addresses empty.
    const Case cases[] = {
        {"granted", "", "88", "tick-501", 0, 0, "rtmp://127.0.0.1:1935/live/88_501",
         "rtmp://127.0.0.1:1935/live/88_501_b"},
        {"no secondary address", R"({"call":"goLive","noSecondary":true})", "99", "tick-501", 0, 0,
         "rtmp://127.0.0.1:1935/live/99_501", ""},
        {"token refused", "", "88", "stale", 1, 3, "", ""},
        {"room banned", "", "66", "tick-501", 2, 7, "", ""},
        {"not the host's room", "", "7", "tick-501", 2, 4, "", ""},
        {"live in another room", R"({"call":"goLive","code":2,"errorType":11})", "88", "tick-501", 2, 11, "", ""},
        {"no push address", R"({"call":"goLive","code":3})", "88", "tick-501", 3, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.variant)
            variant(c.variant);
        else
            ASSERT_TRUE(sim_.selectVariant("goLive", "default"));

        const BizOutcome outcome = callLater([&](auto done) {
            service_.GoToLive(c.room, "501", c.accessToken, done);
        });
        // After a timeout calls is 0 and the test ends here, before the null response would be
        // dereferenced.
        ASSERT_EQ(outcome.calls, 1);
        // A default thread id would differ from this thread's too, so the check means something
        // only once calls is known to be 1.
        EXPECT_NE(outcome.thread, std::this_thread::get_id());
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.response->GetErrorType(), c.errorType);
        EXPECT_EQ(outcome.response->GetPrimaryPushUrl(), c.primary);
        EXPECT_EQ(outcome.response->GetSecondaryPushUrl(), c.secondary);
    }
}

TEST_F(PlatformCalls, PhoneCodeAndBanListReplies)
{
    EXPECT_EQ(callLater([&](auto done) { service_.GetPhoneCode("13800138000", done); }).code, 0);
    EXPECT_EQ(callLater([&](auto done) { service_.GetPhoneCode("123", done); }).code, 1);
    variant(R"({"call":"phoneCode","code":5})");
    EXPECT_EQ(callLater([&](auto done) { service_.GetPhoneCode("13800138000", done); }).code, 5);

    BizOutcome banned = callLater([&](auto done) { service_.GetChannelBanList(done); });
    ASSERT_EQ(banned.code, 0);
    // Comparing vectors also checks the order: 5 before 66 would fail.
    EXPECT_EQ(banned.response->GetBannedRooms(), (std::vector<int>{66, 5}));

    variant(R"({"call":"banList","code":0,"bannedRooms":[12,13]})");
    banned = callLater([&](auto done) { service_.GetChannelBanList(done); });
    EXPECT_EQ(banned.response->GetBannedRooms(), (std::vector<int>{12, 13}));

    variant(R"({"call":"banList","httpStatus":503})");
    banned = callLater([&](auto done) { service_.GetChannelBanList(done); });
    EXPECT_EQ(banned.code, ServerErrorCode);
    // A failed call still delivers a record, and it must not carry the rooms 12 and 13 from the
    // call before.
    EXPECT_TRUE(banned.response->GetBannedRooms().empty());
}

// Replies that come with status 200 but don't carry what their call needs:
// the server's failure (1002) and an empty record, never a success.
TEST_F(PlatformCalls, RepliesWithoutWhatTheCallNeedsAreServerErrors)
{
    // Builds a reply field by field so that a case can leave out just one thing. An account id,
    // access token or address is left out by passing an empty string, the code by passing {}.
    const auto serialized = [](std::optional<int> code, const char* uuid, const char* accessToken,
                               const char* primary, const char* secondary) {
        socket_protos::PlatformReply reply;
        // {} arrives as an empty optional, and the code then stays unset rather than being set to
        // 0. The "no code" case rests on that difference.
        if (code)
            reply.set_code(*code);
        login_protos::GetTokenRsp token;
        token.set_result(0);
        token.set_uuid(uuid);
        token.set_tick_token(accessToken);
        // The token message is serialized by itself and nested as bytes, and only if it has an id
        // or an access token. A go-live's reply built here therefore has no token part at all.
        if (*uuid || *accessToken)
            reply.set_token_rsp(token.SerializeAsString());
        reply.set_primary_push_url(primary);
        reply.set_secondary_push_url(secondary);
        return reply.SerializeAsString();
    };
    // Each of these serves below as the wrong kind of reply for the other's call: signedIn has an
    // id and an access token but blank addresses, granted has an address but no token.
    const std::string signedIn = serialized(0, "501", "tick-501", "", "");
    const std::string granted = serialized(0, "", "", "rtmp://127.0.0.1:1935/live/88_501", "");

    struct Bad {
        const char* name;
        std::string body; // empty with a variant: the variant instead
        const char* variant = "";
    };
    // Sent to each of the five calls. One byte of a protobuf message is at most a field's tag
    // without its value, so it cannot parse. The "no code" body has id, access token and address,
    // which leaves the missing code as its only fault.
    const std::vector<Bad> anyCall = {
        {"empty body", ""},
        {"a web page", "<html><body>Service Unavailable</body></html>"},
        {"JSON", R"({"code":0,"uuid":"501"})"},
        {"cut after a byte", signedIn.substr(0, 1)},
        {"no code", serialized({}, "501", "tick-501", "rtmp://127.0.0.1:1935/live/88_501", "")},
    };
    // The goLive addresses each spoil one part of scheme, host, application and stream: with
    // 88_501 alone in the path, no application is left. A bad second address spoils the whole
    // reply, although a missing one is accepted. phoneCode and banList have no cases of their own
    // but must be listed, or the loop would skip the common bodies for them.
    const std::map<std::string, std::vector<Bad>> byCall = {
        {"login", {{"no account id", serialized(0, "", "tick-501", "", "")},
                   {"no access token", serialized(0, "501", "", "", "")},
                   {"a go-live's reply", granted},
                   {"a ban list", "", R"({"call":"login","code":0,"bannedRooms":[66,5]})"},
                   {"cut after the code", "", R"({"call":"login","truncateTo":2})"},
                   {"cut inside the token", "", R"({"call":"login","truncateTo":9})"}}},
        {"tokenLogin", {{"a go-live's reply", granted}}},
        {"goLive", {{"no address", "", R"({"call":"goLive","pushUrl":""})"},
                    {"not RTMP", "", R"({"call":"goLive","pushUrl":"http://127.0.0.1:1935/live/88_501"})"},
                    {"no stream name", "", R"({"call":"goLive","pushUrl":"rtmp://127.0.0.1:1935/live/"})"},
                    {"no application", "", R"({"call":"goLive","pushUrl":"rtmp://127.0.0.1:1935/88_501"})"},
                    {"no host", "", R"({"call":"goLive","pushUrl":"rtmp:///live/88_501"})"},
                    {"a blank in it", "", R"({"call":"goLive","pushUrl":"rtmp://127.0.0.1/live/88 501"})"},
                    {"a second address that is no RTMP address",
                     serialized(0, "", "", "rtmp://127.0.0.1:1935/live/88_501", "file:///tmp/x")},
                    {"a sign-in's reply", signedIn},
                    {"cut after the code", "", R"({"call":"goLive","truncateTo":2})"},
                    {"cut inside the address", "", R"({"call":"goLive","truncateTo":20})"}}},
        {"phoneCode", {}},
        {"banList", {}},
    };

    // The map is visited in key order, banList first, and not as written above. Each call gets the
    // five common bodies and then its own cases, so login goes through 5 + 6 = 11 replies.
    for (const auto& [call, own] : byCall) {
        std::vector<Bad> bad = anyCall;
        bad.insert(bad.end(), own.begin(), own.end());
        for (const Bad& b : bad) {
            SCOPED_TRACE(call + ": " + b.name);
            // The variant decides, not the body: in "empty body" both are empty, and the empty
            // body is what gets sent.
            if (*b.variant)
                variant(b.variant);
            else
                ASSERT_TRUE(sim_.setBody(call, b.body));

            // A lambda called on the spot lets outcome be const although five different calls can
            // produce it. The two sign-ins answer on this thread, the other three need callLater.
            const BizOutcome outcome = [&] {
                if (call == "login")
                    return callNow([&](auto done) { service_.GetInfoWithPwd("host", "host-pass", 8, false, done); });
                if (call == "tokenLogin")
                    return callNow([&](auto done) { service_.GetInfoWithoutPwd("501", "tick-501", done); });
                if (call == "goLive")
                    return callLater([&](auto done) { service_.GoToLive("88", "501", "tick-501", done); });
                if (call == "phoneCode")
                    return callLater([&](auto done) { service_.GetPhoneCode("13800138000", done); });
                return callLater([&](auto done) { service_.GetChannelBanList(done); });
            }();
            ASSERT_EQ(outcome.calls, 1);
            EXPECT_EQ(outcome.code, ServerErrorCode);
            ASSERT_NE(outcome.response, nullptr);
            // Nothing of a rejected reply may show through. The login case without an access token
            // does carry the id 501, yet the record has to come back with an empty one.
            EXPECT_EQ(outcome.response->GetTokenReply().uuid(), "");
            EXPECT_EQ(outcome.response->GetPrimaryPushUrl(), "");
            EXPECT_TRUE(outcome.response->GetBannedRooms().empty());
        }
        // Takes the last bad reply off this call before the next call's cases begin.
        ASSERT_TRUE(sim_.selectVariant(call, "default"));
    }

    // An empty picture is no picture.
    ASSERT_TRUE(sim_.setBody("avatar", ""));
    // Both variables start at values that the checks do not accept, so a callback that never runs
    // fails them.
    int code = -1;
    unsigned length = 1;
    service_.GetAvatarData(sim_.httpBase() + "/avatar/fac/fac_501", [&](int replyCode, const char*, unsigned bytes) {
        code = replyCode;
        length = bytes;
    });
    EXPECT_EQ(code, ServerErrorCode);
    EXPECT_EQ(length, 0u);
}

// Every call, with the platform unreachable (nothing listens) or silent
// (the reply never comes): 1001, and downloads status 0 with no bytes.
TEST_F(PlatformCalls, RefusedAndSilentServersGiveConnectionLost)
{
    // Both limits are shorter than the 4000 ms delay set below, so a call to the silent server
    // gives up before its reply is due.
    setSetting("httpLowSpeedTimeS", "1");
    setSetting("platformCallTimeoutMs", "1500");
    const std::string refused = "http://127.0.0.1:" + std::to_string(freeTcpPort());
    const std::string silent = sim_.httpBase();
    // Puts together one variant per call, for example {"call":"login","delayMs":4000}. The avatar
    // needs its own entry, as it is fetched by address and not through a platform call.
    for (const char* call : {"login", "tokenLogin", "banList", "goLive", "phoneCode", "avatar"})
        variant(std::string(R"({"call":")") + call + R"(","delayMs":4000})");

    for (const std::string& base : {refused, silent}) {
        SCOPED_TRACE(base == refused ? "refused" : "silent");
        // Redirects only the five platform calls. The avatar and the download below take the base
        // in their own address.
        setSetting("platformBaseUrl", base + "/platform");

        EXPECT_EQ(callNow([&](auto done) { service_.GetInfoWithPwd("host", "host-pass", 8, false, done); }).code,
                  ConnectionLostCode);
        EXPECT_EQ(callNow([&](auto done) { service_.GetInfoWithoutPwd("501", "tick-501", done); }).code,
                  ConnectionLostCode);
        // Had no callback come at all, the code would be -1, so this also shows that the failure
        // was reported and not just dropped.
        EXPECT_EQ(callLater([&](auto done) { service_.GetChannelBanList(done); }).code, ConnectionLostCode);
        EXPECT_EQ(callLater([&](auto done) { service_.GoToLive("88", "501", "tick-501", done); }).code,
                  ConnectionLostCode);
        EXPECT_EQ(callLater([&](auto done) { service_.GetPhoneCode("13800138000", done); }).code,
                  ConnectionLostCode);

        int avatarCode = -1;
        unsigned avatarBytes = 1;
        service_.GetAvatarData(base + "/avatar/fac/fac_501", [&](int code, const char*, unsigned length) {
            avatarCode = code;
            avatarBytes = length;
        });
        EXPECT_EQ(avatarCode, ConnectionLostCode);
        EXPECT_EQ(avatarBytes, 0u);

        // Starts at -1 because 0 is the status expected for a failed transfer.
        int status = -1;
        HttpDownloadService().GetUrlData(base + "/avatar/fac/fac_501",
                                         [&](int s, const unsigned char*, unsigned, void*) { status = s; });
        EXPECT_EQ(status, 0);
    }
}

TEST_F(PlatformCalls, AvatarAndDownloadsAnswerOnTheCallingThread)
{
    const std::string picture = sim_.httpBase() + "/avatar/fac/fac_501?op=imageView2&mode=2&width=30";
    const std::string unknown = sim_.httpBase() + "/avatar/fac/fac_999";
    const std::string refused = "http://127.0.0.1:" + std::to_string(freeTcpPort()) + "/Version";
    // The escape ends before P, which is no hex digit, so this is four bytes: 89 hex and the
    // letters PNG, the start of each PNG file.
    const std::string png = "\x89PNG";

    struct AvatarCase {
        std::string url;
        int code;
        bool picture;
    };
    // An avatar call turns failures into the library's codes, while a download passes on the HTTP
    // status: the unknown picture gives ServerErrorCode here and 404 below.
    for (const AvatarCase& c : {AvatarCase{picture, 0, true}, AvatarCase{unknown, ServerErrorCode, false},
                                AvatarCase{refused, ConnectionLostCode, false}}) {
        SCOPED_TRACE(c.url);
        int calls = 0;
        int code = -1;
        std::string bytes;
        std::thread::id thread;
        service_.GetAvatarData(c.url, [&](int replyCode, const char* data, unsigned length) {
            ++calls;
            code = replyCode;
            // assign must not be given a null pointer, so null is replaced by an empty string,
            // which fits a length of 0.
            bytes.assign(data ? data : "", length);
            thread = std::this_thread::get_id();
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(thread, std::this_thread::get_id());
        EXPECT_EQ(code, c.code);
        // rfind with position 0 tries only the start of the string, so this asks whether the bytes
        // begin with the PNG mark. For both failures the answer must be no.
        EXPECT_EQ(bytes.rfind(png, 0) == 0, c.picture);
    }

    struct DownloadCase {
        std::string url;
        int status;
    };
    // A file address ends like a refused connection, with status 0 and no bytes, even if the file
    // exists on the machine.
    for (const DownloadCase& c : {DownloadCase{picture, 200}, DownloadCase{unknown, 404},
                                  DownloadCase{sim_.httpBase() + "/no/such/file", 404},
                                  DownloadCase{refused, 0}, DownloadCase{"file:///etc/passwd", 0}}) {
        SCOPED_TRACE(c.url);
        int calls = 0;
        int status = -1;
        std::string body;
        std::thread::id thread;
        HttpDownloadService().GetUrlData(c.url, [&](int s, const unsigned char* data, unsigned length, void*) {
            ++calls;
            status = s;
            body.assign(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const unsigned char*>("")),
                        length);
            thread = std::this_thread::get_id();
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(thread, std::this_thread::get_id());
        EXPECT_EQ(status, c.status);
        // A 404 may bring a body of its own, so for it only the PNG start is ruled out. Just
        // status 0 has to come without any bytes.
        EXPECT_EQ(body.rfind(png, 0) == 0, c.status == 200);
        if (c.status == 0) {
            EXPECT_TRUE(body.empty());
        }
    }
}

// A callback may call the library again, also from the library's thread.
TEST_F(PlatformCalls, CallbacksMayCallBackIntoTheLibrary)
{
    // The sign-in answers before it returns, so it runs to its end inside the phone code's
    // callback, and the ban list is requested from inside both. If one of these calls blocked the
    // others, the promise would stay empty and the wait below would time out.
    auto promise = std::make_shared<std::promise<int>>();
    service_.GetPhoneCode("13800138000", [this, promise](const int&, BizResponse* response) {
        delete response;
        service_.GetInfoWithPwd("host", "host-pass", 8, false, [this, promise](const int&, BizResponse* signIn) {
            delete signIn;
            service_.GetChannelBanList([promise](const int& code, BizResponse* banned) {
                delete banned;
                // Set after the record is deleted, because the test may finish and take the
                // fixture down as soon as the value is there.
                promise->set_value(code);
            });
        });
    });
    auto future = promise->get_future();
    // Fatal, because get() on a promise that is never filled would block for good.
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), 0);
}

// A callback that throws on the library's thread leaves it serving later calls.
TEST_F(PlatformCalls, ThrowingCallbackLeavesThePlatformThreadServing)
{
    service_.GetPhoneCode("13800138000", [](const int&, BizResponse* response) {
        // Deleted before the throw, as nothing after the throw would run.
        delete response;
        throw std::runtime_error("a handler's own fault");
    });
    // If the thread no longer served calls, callLater would give up after 30 s and the code would
    // be -1.
    EXPECT_EQ(callLater([&](auto done) { service_.GetPhoneCode("13800138000", done); }).code, 0);
}

} // namespace
