/*
 * Fetches a URL on the calling thread and hands the outcome to a callback before returning.
 */
#include "HttpDownloadService.h"

#include "HttpTransfer.h"

#include <climits>

void HttpDownloadService::GetUrlData(const std::string& url, const UrlDataCallback& callback)
{
    // The empty check is never called; such a download can still be ended by cancelAllTransfers.
    GetUrlData(url, callback, {});
}

void HttpDownloadService::GetUrlData(const std::string& url, const UrlDataCallback& callback,
                                     const std::function<bool()>& cancelled)
{
    const castrel::detail::HttpResult result =
        castrel::detail::httpGet(url, castrel::detail::Limit::Download, cancelled);
    if (!callback)
        return;
    // The callback's length is 32 bits; a larger body can't be handed over whole.
    if (!result.transferred || result.body.size() > UINT_MAX) {
        callback(0, nullptr, 0, nullptr);
        return;
    }
    // Any HTTP status counts as an answer here, so a 404 arrives with its body. The bytes belong
    // to the local result and are gone once the callback returns.
    callback(static_cast<int>(result.status),
             reinterpret_cast<const unsigned char*>(result.body.data()),
             static_cast<unsigned>(result.body.size()), nullptr);
}
