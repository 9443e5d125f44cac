#include "QuorvelSettings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

namespace quorvel::settings {
namespace {

struct Default {
    const char* name;
    const char* value;
};

// Every setting with its default. A new setting is a new row.
constexpr Default kDefaults[] = {
    // Platform services (sign-in, rooms, go-live, phone code, ban list).
    {"platformBaseUrl", "http://127.0.0.1:18080/platform"},
    // Avatar pictures: "/fac/fac_<uuid>?..." is appended.
    {"avatarServiceUrl", "http://127.0.0.1:18080/avatar"},
    // Platform web site: "/<room id>" is a room page.
    {"platformSiteUrl", "http://127.0.0.1:18080/site"},
    // Room chat server.
    {"chatServerHost", "127.0.0.1"},
    {"chatServerPort", "8081"},
    {"chatGuestPassword", "000000"},
    {"heartbeatIntervalMs", "10000"},
    {"heartbeatTimeoutMs", "30000"},
    {"chatConnectTimeoutMs", "5000"},
    // Outside-account sign-in pages and the account systems' own pages.
    {"qqLoginUrl", "http://127.0.0.1:18080/oauth/qq"},
    {"wechatLoginUrl", "http://127.0.0.1:18080/oauth/weixin"},
    {"weiboLoginUrl", "http://127.0.0.1:18080/oauth/weibo"},
    // The browser that shows the outside-account pages: a command the page's
    // address is appended to; empty means the desktop's own choice (xdg-open).
    {"browserCommand", ""},
    // How often the outside-account watcher looks for a login result.
    {"thirdLoginPollIntervalMs", "100"},
    {"halvornRegisterUrl", "http://127.0.0.1:18080/halvorn/register"},
    {"halvornResetPasswordUrl", "http://127.0.0.1:18080/halvorn/reset"},
    {"nimbrelRegisterUrl", "http://127.0.0.1:18080/nimbrel/register"},
    {"nimbrelResetPasswordUrl", "http://127.0.0.1:18080/nimbrel/reset"},
    // Built-in DES keys: the remembered-accounts file and the outside-login payload.
    {"rememberedAccountsKey", "Lr7&tN2w"},
    {"thirdLoginDataKey", "Pq3!vX8m"},
    // Update server.
    {"updateBaseUrl", "http://127.0.0.1:18090/castrel/update"},
    // HTTP transfers.
    {"httpConnectTimeoutMs", "5000"},
    {"httpLowSpeedTimeS", "15"},
    {"httpLowSpeedLimitBytes", "1"},
    // The certificate authorities HTTPS peers are checked against (a PEM
    // file); empty: the system's own.
    {"httpCaFile", ""},
    // Whole platform calls and avatar pictures (small replies; downloads have no limit).
    {"platformCallTimeoutMs", "20000"},
    // The largest reply body any transfer takes (the update's files included):
    // a larger one is a failed transfer, never memory without bound.
    {"httpMaxBodyBytes", "268435456"},
    // Stream output: connect and send time limit, and how far the video may
    // fall behind a slow connection before frames are dropped.
    {"rtmpTimeoutMs", "10000"},
    {"rtmpDropThresholdMs", "2000"},
    // The stream services' built-in server list (addresses separated by spaces).
    {"rtmpCommonServers", "rtmp://127.0.0.1:1935/live"},
};

std::string configHome()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config";
    return ".config";
}

std::string trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

class Store {
public:
    std::string value(std::string_view name)
    {
        std::lock_guard lock(mutex_);
        if (!loaded_)
            load();
        const auto found = values_.find(std::string(name));
        if (found == values_.end())
            throw std::out_of_range("unknown setting: " + std::string(name));
        return found->second;
    }

    void reset()
    {
        std::lock_guard lock(mutex_);
        loaded_ = false;
    }

private:
    void load()
    {
        values_.clear();
        for (const Default& entry : kDefaults)
            values_[entry.name] = entry.value;

        std::ifstream file(filePath(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        for (const auto& [name, value] : readSettingsText(text)) {
            // Unknown names in the file are ignored: a newer file may carry
            // settings this version doesn't know.
            if (values_.count(name))
                values_[name] = value;
        }

        for (auto& [name, value] : values_) {
            if (const char* overridden = std::getenv(environmentName(name).c_str()))
                value = overridden;
        }
        loaded_ = true;
    }

    std::mutex mutex_; // guards values_ and loaded_; any thread may read settings
    std::map<std::string, std::string> values_;
    bool loaded_ = false;
};

Store& store()
{
    static Store instance;
    return instance;
}

} // namespace

std::map<std::string, std::string> readSettingsText(std::string_view text)
{
    std::map<std::string, std::string> settings;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = trim(std::string(text.substr(start, end - start)));
        start = end + 1;
        if (line.empty() || line[0] == '#' || line.find('\0') != std::string::npos)
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        settings[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
    }
    return settings;
}

std::string text(std::string_view name)
{
    return store().value(name);
}

long long integer(std::string_view name)
{
    const std::string value = text(name);
    char* end = nullptr;
    const long long parsed = std::strtoll(value.c_str(), &end, 10);
    if (!value.empty() && end && *end == '\0')
        return parsed;
    for (const Default& entry : kDefaults) {
        if (name == entry.name)
            return std::strtoll(entry.value, nullptr, 10);
    }
    return 0;
}

std::vector<std::string> names()
{
    std::vector<std::string> result;
    for (const Default& entry : kDefaults)
        result.emplace_back(entry.name);
    return result;
}

std::string environmentName(std::string_view name)
{
    std::string result = "QUORVEL_";
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (std::isupper(c) && i > 0)
            result += '_';
        result += static_cast<char>(std::toupper(c));
    }
    return result;
}

std::string filePath()
{
    if (const char* file = std::getenv("QUORVEL_SETTINGS_FILE"); file && *file)
        return file;
    return configHome() + "/QuorvelCastrel/settings.ini";
}

void reload()
{
    store().reset();
}

} // namespace quorvel::settings
