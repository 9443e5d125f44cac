#pragma once

// One blocking HTTP(S) transfer through libcurl, with the settings' connect
// and low-speed time-outs, the body size limit and peer verification on.
// Redirects are followed up to five hops, never from https to http; a form
// POST (it carries a password, token or phone number) follows them only to
// the same scheme, host and port. A redirect not followed is the result, with
// its 3xx status, and is logged. Private to the library.

#include <functional>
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

// Asked about once a second while a transfer runs; true ends it as failed.
using CancelCheck = std::function<bool()>;

HttpResult httpGet(const std::string& url, Limit limit, const CancelCheck& cancelled = {});
// Every transfer running or started from now on fails (the program closes).
void cancelAllTransfers();
HttpResult httpPostForm(const std::string& url, const FormFields& fields);

} // namespace castrel::detail
