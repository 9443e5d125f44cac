#include "HttpTransfer.h"

#include <QuorvelSettings.h>

#include <curl/curl.h>

#include <algorithm>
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

int checkCancelled(void* check, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return (*static_cast<const CancelCheck*>(check))() ? 1 : 0;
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

HttpResult perform(const std::string& url, const FormFields* form, Limit limit, const CancelCheck& cancelled)
{
    initCurlOnce();
    HttpResult result;
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return result;
    CURL* curl = handle.get();
    namespace settings = quorvel::settings;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only the web's own schemes: an address from a reply or a list must
    // never reach a local file or another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Worker threads: no signals for name look-up time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings::integer("httpConnectTimeoutMs")));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(settings::integer("httpLowSpeedTimeS")));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(settings::integer("httpLowSpeedLimitBytes")));
    if (limit == Limit::PlatformCall) {
        // The low-speed check counts the request's own upload for seconds,
        // so a silent server is caught by a limit on the whole call.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(settings::integer("platformCallTimeoutMs")));
    }
    const long long maxBody = std::max(0LL, settings::integer("httpMaxBodyBytes"));
    BodySink sink{&result.body, static_cast<size_t>(maxBody)};
    // A declared length over the limit ends the transfer before any byte.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (cancelled) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    std::string postBody;
    if (form) {
        postBody = formBody(curl, *form);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody.size()));
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        // A transfer cut short is a failed transfer, whatever status came first.
        result.body.clear();
        return result;
    }
    result.transferred = status != 0;
    result.status = status;
    return result;
}

} // namespace

HttpResult httpGet(const std::string& url, Limit limit, const CancelCheck& cancelled)
{
    return perform(url, nullptr, limit, cancelled);
}

HttpResult httpPostForm(const std::string& url, const FormFields& fields)
{
    return perform(url, &fields, Limit::PlatformCall, {});
}

} // namespace castrel::detail
