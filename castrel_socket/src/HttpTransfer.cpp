#include "HttpTransfer.h"

#include <QuorvelSettings.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace castrel::detail {
namespace {

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where a reply body goes, and how much of it may come.
struct BodySink {
    std::string* body;
    size_t limit;
};

size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<BodySink*>(target);
    const size_t length = size * count;
    // A body without a declared length is stopped as soon as it outgrows the
    // limit; returning less than was offered fails the transfer.
    if (length > sink->limit - std::min(sink->limit, sink->body->size()))
        return 0;
    sink->body->append(data, length);
    return length;
}

std::atomic<bool> allTransfersCancelled{false};

int checkCancelled(void* check, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    if (allTransfersCancelled)
        return 1;
    const auto* own = static_cast<const CancelCheck*>(check);
    return *own && (*own)() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

std::string formBody(CURL* handle, const FormFields& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        char* escaped = curl_easy_escape(handle, value.data(), static_cast<int>(value.size()));
        body += name;
        body += '=';
        if (escaped) {
            body += escaped;
            curl_free(escaped);
        }
    }
    return body;
}

// What a redirect may change of where a transfer goes.
enum class Redirects {
    // Anywhere over the web's schemes, except from https down to http.
    NoDowngrade,
    // Only the same scheme, host and port: the request carries a password, a
    // token or a phone number, and curl re-sends a POST's body on 307 and 308.
    SameOrigin,
};

// scheme://host:port of an absolute address, lower case; empty when the
// address doesn't parse. Never the path or query: those may carry a token.
std::string originOf(const std::string& url)
{
    CURLU* parsed = curl_url();
    std::string origin;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            origin = std::string(scheme) + "://" + host + ":" + port;
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

// Why a redirect from one address to the next is refused; null when it may be followed.
const char* redirectRefusal(const std::string& from, const std::string& to, Redirects rule)
{
    const std::string origin = originOf(from);
    const std::string target = originOf(to);
    if (origin.empty() || target.empty())
        return "an address that doesn't parse";
    if (origin.rfind("https://", 0) == 0 && target.rfind("https://", 0) != 0)
        return "it leaves https";
    if (rule == Redirects::SameOrigin && origin != target)
        return "the request carries credentials and the target is another host, port or scheme";
    return nullptr;
}

constexpr int kMaxRedirects = 5;

HttpResult perform(const std::string& url, const FormFields* form, Limit limit, Redirects rule,
                   const CancelCheck& cancelled)
{
    initCurlOnce();
    HttpResult result;
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return result;
    CURL* curl = handle.get();
    namespace settings = quorvel::settings;

    // Only the web's own schemes: an address from a reply or a list must
    // never reach a local file or another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed below, one hop at a time, so that each target
    // is checked before anything is sent to it.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string authorities = settings::text("httpCaFile"); !authorities.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, authorities.c_str());
    // Worker threads: no signals for name look-up time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings::integer("httpConnectTimeoutMs")));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(settings::integer("httpLowSpeedTimeS")));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(settings::integer("httpLowSpeedLimitBytes")));
    // The low-speed check counts the request's own upload for seconds, so a
    // silent server is caught by a limit on the whole call, redirects included.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings::integer("platformCallTimeoutMs"));
    const long long maxBody = std::max(0LL, settings::integer("httpMaxBodyBytes"));
    BodySink sink{&result.body, static_cast<size_t>(maxBody)};
    // A declared length over the limit ends the transfer before any byte.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // libcurl asks at least once a second, also while a server keeps silent.
    if (allTransfersCancelled)
        return result;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    std::string postBody;
    if (form) {
        postBody = formBody(curl, *form);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody.size()));
    }

    std::string current = url;
    long status = 0;
    for (int hop = 0;; ++hop) {
        curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
        if (limit == Limit::PlatformCall) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
        }
        result.body.clear();
        const CURLcode code = curl_easy_perform(curl);
        status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK) {
            // A transfer cut short is a failed transfer, whatever status came first.
            result.body.clear();
            return result;
        }
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (status < 300 || status > 399 || !location)
            break;
        // A redirect not followed stays the answer: its status is no success.
        const std::string next = location;
        const char* refusal = hop == kMaxRedirects ? "too many redirects" : redirectRefusal(current, next, rule);
        if (refusal) {
            std::fprintf(stderr, "Castrel_Socket: a redirect from %s to %s was not followed: %s\n",
                         originOf(current).c_str(), originOf(next).c_str(), refusal);
            break;
        }
        // As browsers do: 303, and 301 or 302 after a POST, go on as a GET.
        if (form && status != 307 && status != 308) {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            form = nullptr;
        }
        current = next;
    }
    result.transferred = status != 0;
    result.status = status;
    return result;
}

} // namespace

HttpResult httpGet(const std::string& url, Limit limit, const CancelCheck& cancelled)
{
    return perform(url, nullptr, limit, Redirects::NoDowngrade, cancelled);
}

void cancelAllTransfers()
{
    allTransfersCancelled = true;
}

HttpResult httpPostForm(const std::string& url, const FormFields& fields)
{
    return perform(url, &fields, Limit::PlatformCall, Redirects::SameOrigin, {});
}

} // namespace castrel::detail
