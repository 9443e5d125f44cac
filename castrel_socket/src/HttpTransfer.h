#pragma once

// One blocking HTTP(S) transfer through libcurl, with the settings' connect
// and low-speed time-outs and peer verification on. Private to the library.

#include <string>
#include <utility>
#include <vector>

namespace castrel::detail {

struct HttpResult {
    bool transferred = false; // a status line arrived
    long status = 0;          // HTTP status; 0 when nothing arrived
    std::string body;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// A platform call (or an avatar picture) is small and ends within the
// platformCallTimeoutMs setting; a download may take as long as data flows.
enum class Limit { Download, PlatformCall };

HttpResult httpGet(const std::string& url, Limit limit);
HttpResult httpPostForm(const std::string& url, const FormFields& fields);

} // namespace castrel::detail
