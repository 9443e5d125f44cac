// Redirects of platform calls and downloads against real servers on the
// loopback: a form (password, token, phone number) never travels to another
// host, port or scheme, and nothing is followed from https down to http. A
// recording server on 127.0.0.2 shows what arrived there.

#include <CastrelSocket.h>
#include <QuorvelSettings.h>
#include <TestSupport.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace quorvel::test;

namespace {

// One HTTP(S) server of the test on its own thread, stopped with the object.
class TestServer {
public:
    explicit TestServer(std::unique_ptr<httplib::Server> server, const std::string& host)
        : server_(std::move(server))
        , host_(host)
    {
        // Binding here and not on the thread means the port is known when the constructor returns,
        // so base() can be used at once.
        port_ = server_->bind_to_any_port(host);
        // listen_after_bind() blocks until the server is stopped, which is why it has a thread to
        // itself.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Makes sure that the first request, and the destructor's stop(), meet a server that is
        // already running.
        waitUntil([this] { return server_->is_running(); }, 10s);
    }
    ~TestServer()
    {
        // stop() has to come first, since it lets the listening thread return; join() alone would
        // wait forever. Without the join, destroying the running thread would end the process.
        server_->stop();
        thread_.join();
    }

    httplib::Server& routes() { return *server_; }
    // The scheme is only written into the text and not compared with the kind of server. The tests
    // use this to build an http address for the TLS server's port.
    std::string base(const char* scheme = "http") const
    {
        return std::string(scheme) + "://" + host_ + ":" + std::to_string(port_);
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string host_;
    int port_ = 0;
    // Its lambda holds this, so the object must not move while the server runs. The fixture keeps
    // its servers behind unique_ptr.
    std::thread thread_;
};

// What one server was sent.
struct Recorded {
    std::string method;
    std::string path;
    std::string body;
};

class Redirects : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A certificate for 127.0.0.1 that only this test trusts.
        const std::string key = certs_.path() + "/key.pem";
        const std::string certificate = certs_.path() + "/cert.pem";
        // -nodes leaves the key without a passphrase, so the server can load it unattended. The
        // address is given as a subjectAltName because clients check an IP address against that
        // entry. If the command fails, GoogleTest skips the test body.
        ASSERT_EQ(runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                              certificate, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1"}),
                  0);
        // Without this the https cases would already fail at the handshake and say nothing about
        // redirects.
        setSetting("httpCaFile", certificate);

        recorder_ = std::make_unique<TestServer>(std::make_unique<httplib::Server>(), "127.0.0.2");
        auto record = [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(recordedMutex_);
            recorded_.push_back({request.method, request.path, request.body});
            // The recorder answers with a good sign-in, so a form that did get there would also
            // show as code 0 instead of passing for a failed call.
            response.set_content(signedInReply(), "application/x-protobuf");
        };
        recorder_->routes().Get(".*", record);
        recorder_->routes().Post(".*", record);

        plain_ = std::make_unique<TestServer>(std::make_unique<httplib::Server>(), "127.0.0.1");
        tls_ = std::make_unique<TestServer>(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str()),
                                            "127.0.0.1");
        for (TestServer* server : {plain_.get(), tls_.get()}) {
            // /to/<status>/<where>: a redirect with that status to the rest of
            // the path; /own/...: this server's own answer.
            auto redirect = [](const httplib::Request& request, httplib::Response& response) {
                // The first group is the status, the second the rest of the path. For
                // /to/302/X/to/302/Y the Location is X/to/302/Y, so each hop takes off one step
                // and redirects can be chained.
                response.status = std::stoi(request.matches[1]);
                response.set_header("Location", std::string(request.matches[2]));
            };
            server->routes().Get(R"(/to/(\d+)/(.*))", redirect);
            server->routes().Post(R"(/to/(\d+)/(.*))", redirect);
            auto own = [](const httplib::Request&, httplib::Response& response) {
                response.set_content(signedInReply(), "application/x-protobuf");
            };
            server->routes().Get("/own/.*", own);
            server->routes().Post("/own/.*", own);
        }
    }

    // Static, so the handlers that capture nothing can call it. It holds code 0, an account id and
    // an access token, which is enough for a sign-in to succeed.
    static std::string signedInReply()
    {
        login_protos::GetTokenRsp token;
        token.set_result(0);
        token.set_uuid("501");
        token.set_token("tok-501");
        token.set_tick_token("tick-501");
        socket_protos::PlatformReply reply;
        reply.set_code(0);
        reply.set_token_rsp(token.SerializeAsString());
        return reply.SerializeAsString();
    }

    void setSetting(const char* name, const std::string& value)
    {
        ::setenv(quorvel::settings::environmentName(name).c_str(), value.c_str(), 1);
        quorvel::settings::reload();
    }

    // Empties the list as it reads it, so each check sees only the requests since the last one.
    std::vector<Recorded> takeRecorded()
    {
        std::lock_guard lock(recordedMutex_);
        return std::exchange(recorded_, {});
    }

    TempHome home_;
    TempDir certs_;
    std::mutex recordedMutex_; // the recorder's threads and the test
    std::vector<Recorded> recorded_;
    // The servers are declared after the mutex and the list, so they are destroyed first. Their
    // threads are joined before what the recorder's handler writes to goes away.
    std::unique_ptr<TestServer> recorder_;
    std::unique_ptr<TestServer> plain_;
    std::unique_ptr<TestServer> tls_;
};

TEST_F(Redirects, SignInFormStaysWithItsOwnHostAndScheme)
{
    const std::string elsewhere = recorder_->base();
    struct Case {
        std::string name;
        std::string platform; // platformBaseUrl
        bool signedIn;
    };
    // Another port on the same host already counts as elsewhere, and so does http on the very port
    // that was asked over https. A 302 commonly turns a POST into a GET without the form, but is
    // refused here just the same. Only the last two cases keep scheme, host and port, and only
    // they may sign in.
    const Case cases[] = {
        {"307 to another host", plain_->base() + "/to/307/" + elsewhere, false},
        {"308 to another host", plain_->base() + "/to/308/" + elsewhere, false},
        {"302 to another host", plain_->base() + "/to/302/" + elsewhere, false},
        {"307 to another port", plain_->base() + "/to/307/" + tls_->base("http"), false},
        {"307 from https to http, same host and port", tls_->base("https") + "/to/307/" + tls_->base("http"), false},
        {"307 from https to another host", tls_->base("https") + "/to/307/" + elsewhere, false},
        {"307 within the host", plain_->base() + "/to/307/" + plain_->base() + "/own", true},
        {"308 within the host over https", tls_->base("https") + "/to/308/" + tls_->base("https") + "/own",
         true},
    };
    LoginService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSetting("platformBaseUrl", c.platform);
        int code = -1;
        std::string uuid;
        ::testing::internal::CaptureStderr();
        service.GetInfoWithPwd("demo", "demo1234", 8, false, [&](const int& replyCode, BizResponse* response) {
            code = replyCode;
            uuid = response->GetTokenReply().uuid();
            delete response;
        });
        // Captured afresh for each case, so it holds just what this call wrote.
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (c.signedIn) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(uuid, "501");
            EXPECT_EQ(log, "");
        } else {
            // A refused redirect counts as a failure of the server, not of the connection. The log
            // has to mention the redirect but must not show the password from the form.
            EXPECT_EQ(code, ServerErrorCode);
            EXPECT_NE(log.find("redirect"), std::string::npos) << log;
            EXPECT_EQ(log.find("demo1234"), std::string::npos) << log;
        }
        // Applies to the successful cases as well, since their redirects stay on 127.0.0.1.
        for (const Recorded& got : takeRecorded())
            ADD_FAILURE() << "127.0.0.2 was sent " << got.method << " " << got.path << " " << got.body;
    }
}

// Every form call goes by the same road as the sign-in.
TEST_F(Redirects, NoFormCallFollowsToAnotherHost)
{
    setSetting("platformBaseUrl", plain_->base() + "/to/307/" + recorder_->base());
    LoginService service;
    std::vector<int> codes;
    auto note = [&codes](const int& code, BizResponse* response) {
        codes.push_back(code);
        delete response;
    };
    // Answers before it returns, so its code is the first in the list without any waiting.
    service.GetInfoWithoutPwd("501", "tick-501", note);
    auto later = [&](auto call) {
        std::promise<int> done;
        call([&done](const int& code, BizResponse* response) {
            delete response;
            done.set_value(code);
        });
        auto future = done.get_future();
        // On a timeout this leaves only the lambda. The list then stays one code short, and the
        // comparison at the end fails.
        ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
        codes.push_back(future.get());
    };
    later([&](auto done) { service.GoToLive("88", "501", "tick-501", done); });
    later([&](auto done) { service.GetPhoneCode("13800138000", done); });
    EXPECT_EQ(codes, (std::vector<int>{ServerErrorCode, ServerErrorCode, ServerErrorCode}));
    for (const Recorded& got : takeRecorded())
        ADD_FAILURE() << "127.0.0.2 was sent " << got.method << " " << got.path << " " << got.body;
}

// Downloads (the version, the manifest, the update's files) and pictures carry
// no credentials and may move to another host, but never from https to http.
TEST_F(Redirects, DownloadsNeverLeaveHttps)
{
    const std::string elsewhere = recorder_->base() + "/Version";
    struct Case {
        std::string name;
        std::string url;
        int status;
        bool reachedRecorder;
    };
    // A redirect that is not followed is itself the result, so its own status, 302 or 307, is
    // reported. In the last case the first hop stays on https and is followed; the second would go
    // to http, so the 302 that comes back is the second answer's.
    const Case cases[] = {
        {"http to another host", plain_->base() + "/to/302/" + elsewhere, 200, true},
        {"https to https", tls_->base("https") + "/to/301/" + tls_->base("https") + "/own/Version", 200, false},
        {"https to http, another host", tls_->base("https") + "/to/302/" + elsewhere, 302, false},
        {"https to http, same host and port", tls_->base("https") + "/to/307/" + tls_->base("http") + "/own", 307,
         false},
        {"https, then http two hops on",
         tls_->base("https") + "/to/302/" + tls_->base("https") + "/to/302/" + elsewhere, 302, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        HttpDownloadService().GetUrlData(c.url, [&](int s, const unsigned char*, unsigned, void*) { status = s; });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(takeRecorded().size(), c.reachedRecorder ? 1u : 0u);

        int avatarCode = -1;
        // The same address as a picture. What arrives is a serialized reply and no image, yet with
        // status 200 code 0 is expected.
        LoginService().GetAvatarData(c.url, [&](int code, const char*, unsigned) { avatarCode = code; });
        EXPECT_EQ(avatarCode == 0, c.status == 200);
        // The check after the download emptied the list, so this counts the avatar's request
        // alone.
        EXPECT_EQ(takeRecorded().size(), c.reachedRecorder ? 1u : 0u);
    }
}

} // namespace
