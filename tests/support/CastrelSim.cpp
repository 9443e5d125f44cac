/*
 * Runs the simulator as a child process and steers it over HTTP. The constructor waits until the
 * process has printed its three ports, and everything else builds on them: post() and status()
 * talk to the control port, while the HTTP and chat ports go into the settings overrides. The
 * action methods pack their arguments into a request for post(), and the counters pick one number
 * out of the status text. savedEnvironment_ ties useInThisProcess() to the destructor, which puts
 * the replaced variables back.
 */
#include "CastrelSim.h"

#include <QuorvelSettings.h>

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>
#include <stdexcept>

namespace quorvel::test {
namespace {

// Takes the first "key":number in the text, with no space allowed around the colon. A key that is
// absent gives 0, so callers can't tell it from a real count of zero.
long long jsonNumber(const std::string& json, const std::string& key)
{
    std::smatch match;
    if (std::regex_search(json, match, std::regex("\"" + key + "\":(-?[0-9]+)")))
        return std::stoll(match[1]);
    return 0;
}

// Bytes as a JSON scenario writes them.
std::string base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The last group may hold one or two bytes. Missing bytes enter as zero bits, and n bytes
        // give n + 1 digits before the padding. The single byte "M" (0x4D) makes the group
        // 0x4D0000, whose first two digits are 19 and 16, hence "TQ==".
        const size_t left = std::min<size_t>(3, bytes.size() - i);
        unsigned group = 0;
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended and
        // overwriting the bits already in the group.
        for (size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < left ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k)
            text += k <= left ? digits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

} // namespace

CastrelSim::CastrelSim(std::string scenario, std::string rtmpBase)
    : dir_("castrel-sim")
{
    if (scenario.empty())
        scenario = sourceDir() + "/tools/castrel-sim/demo-scenario.json";
    const std::string log = dir_.path() + "/castrel-sim.log";
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{stageDir() + "/bin/64bit/castrel-sim", "--scenario", scenario,
                                 "--rtmp-base", rtmpBase, "--http-port", "0", "--chat-port", "0",
                                 "--control-port", "0"},
        std::map<std::string, std::string>{}, log);
    // The line "castrel-sim http=4001 chat=4002 control=4003" yields the ports 4001, 4002 and
    // 4003. A change to the simulator's wording or order must be made here too, or the start times
    // out.
    const std::regex ports("castrel-sim http=([0-9]+) chat=([0-9]+) control=([0-9]+)");
    std::smatch match;
    const bool started = waitUntil(
        [&] {
            // The output is read afresh on each try. match holds iterators into this local text,
            // so the ports have to be converted before the lambda returns.
            const std::string text = process_->output();
            if (!std::regex_search(text, match, ports))
                return false;
            httpPort_ = std::stoi(match[1]);
            chatPort_ = std::stoi(match[2]);
            controlPort_ = std::stoi(match[3]);
            return true;
        },
        10000ms);
    if (!started)
        throw std::runtime_error("castrel-sim did not start: " + process_->output());
}

CastrelSim::~CastrelSim()
{
    // An empty optional marks a variable that did not exist before. It is unset rather than set to
    // an empty string, so the process gets back exactly the state it had.
    for (const auto& [name, value] : savedEnvironment_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // The reload follows the loop so that the settings are read from the restored variables. It is
    // skipped when useInThisProcess() never ran.
    if (!savedEnvironment_.empty())
        quorvel::settings::reload();
    process_->stop();
}

std::string CastrelSim::httpBase() const
{
    return "http://127.0.0.1:" + std::to_string(httpPort_);
}

std::map<std::string, std::string> CastrelSim::settingsEnvironment() const
{
    namespace settings = quorvel::settings;
    const std::string base = httpBase();
    return {
        {settings::environmentName("platformBaseUrl"), base + "/platform"},
        {settings::environmentName("avatarServiceUrl"), base + "/avatar"},
        {settings::environmentName("platformSiteUrl"), base + "/site"},
        {settings::environmentName("qqLoginUrl"), base + "/oauth/qq"},
        {settings::environmentName("wechatLoginUrl"), base + "/oauth/weixin"},
        {settings::environmentName("weiboLoginUrl"), base + "/oauth/weibo"},
        {settings::environmentName("chatServerHost"), "127.0.0.1"},
        {settings::environmentName("chatServerPort"), std::to_string(chatPort_)},
    };
}

void CastrelSim::useInThisProcess()
{
    for (const auto& [name, value] : settingsEnvironment()) {
        // Only the first call saves a value. A second call would otherwise record the simulator's
        // own addresses as the old ones, and the destructor would restore those.
        if (!savedEnvironment_.count(name)) {
            const char* old = std::getenv(name.c_str());
            savedEnvironment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Called once, after the last variable is set, so the settings are not reloaded from a mix of
    // old and new addresses.
    quorvel::settings::reload();
}

bool CastrelSim::post(const std::string& path, const std::map<std::string, std::string>& form,
                      const std::string& json)
{
    httplib::Client client("127.0.0.1", controlPort_);
    client.set_read_timeout(120, 0);
    httplib::Params params(form.begin(), form.end());
    // A non-empty json is sent as the body and the form is then ignored. An empty one selects the
    // form, which may itself be empty, as in dropConnections().
    const auto result = json.empty() ? client.Post(path.c_str(), params)
                                     : client.Post(path.c_str(), json, "application/json");
    // No connection, a timeout and any status other than 200 all come back as false.
    return result && result->status == 200;
}

// Gives an empty string when the request fails. jsonNumber() turns that into 0, so the counters
// also read 0 once the simulator is gone.
std::string CastrelSim::status()
{
    httplib::Client client("127.0.0.1", controlPort_);
    const auto result = client.Get("/status");
    return result && result->status == 200 ? result->body : std::string();
}

bool CastrelSim::chat(const std::string& room, const std::string& nick, const std::string& text)
{
    return post("/chat", {{"room", room}, {"nick", nick}, {"text", text}});
}

bool CastrelSim::freeGift(const std::string& room, const std::string& nick, int gift, int count,
                          const std::string& payloadRoom)
{
    // An empty payloadRoom means the gift names the room it is sent to. Passing another one makes
    // the two differ.
    return post("/gift/free", {{"room", room},
                               {"nick", nick},
                               {"gift", std::to_string(gift)},
                               {"count", std::to_string(count)},
                               {"payloadRoom", payloadRoom.empty() ? room : payloadRoom}});
}

bool CastrelSim::paidGift(const std::string& room, const std::string& nick, const std::string& gift,
                          int count, int flag, const std::string& payloadRoom)
{
    return post("/gift/paid", {{"room", room},
                               {"nick", nick},
                               {"gift", gift},
                               {"count", std::to_string(count)},
                               {"flag", std::to_string(flag)},
                               {"payloadRoom", payloadRoom.empty() ? room : payloadRoom}});
}

bool CastrelSim::broadcastKind(const std::string& room, int kind, const std::string& payloadHex)
{
    return post("/broadcast", {{"room", room}, {"kind", std::to_string(kind)}, {"payload", payloadHex}});
}

bool CastrelSim::flood(const std::string& room, int count, int perSecond)
{
    return post("/flood", {{"room", room},
                           {"count", std::to_string(count)},
                           {"rate", std::to_string(perSecond)}});
}

bool CastrelSim::dropConnections()
{
    return post("/drop", {});
}

bool CastrelSim::answerHeartbeats(bool answer)
{
    return post("/heartbeats", {{"answer", answer ? "1" : "0"}});
}

bool CastrelSim::garbage(const std::string& kind, int count, bool sticky)
{
    return post("/garbage", {{"kind", kind}, {"count", std::to_string(count)}, {"sticky", sticky ? "1" : "0"}});
}

bool CastrelSim::selectVariant(const std::string& call, const std::string& name)
{
    return post("/variant", {{"call", call}, {"name", name}});
}

bool CastrelSim::setVariant(const std::string& json)
{
    return post("/variant", {}, json);
}

bool CastrelSim::setBody(const std::string& call, const std::string& bytes)
{
    // Base64 lets any bytes, including quotes and zero bytes, sit in the JSON string without
    // escaping. The call name is inserted as it is, so it must need no escaping either.
    return setVariant(R"({"call":")" + call + R"(","body":")" + base64(bytes) + R"("})");
}

int CastrelSim::sessions()
{
    return static_cast<int>(jsonNumber(status(), "sessions"));
}

int CastrelSim::sessionsInRoom(const std::string& room)
{
    // The room's id is itself the key searched for in the whole status text, so a room that is not
    // listed counts as 0.
    return static_cast<int>(jsonNumber(status(), room));
}

long long CastrelSim::heartBeats()
{
    return jsonNumber(status(), "heartBeats");
}

void CastrelSim::killNow()
{
    ::kill(process_->pid(), SIGKILL);
    // SIGKILL only asks for the end; waiting up to ten seconds lets callers go on with the process
    // gone.
    process_->waitExit(10000ms);
}

std::string CastrelSim::output() const
{
    return process_->output();
}

} // namespace quorvel::test
