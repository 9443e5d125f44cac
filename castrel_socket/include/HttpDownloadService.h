#pragma once

#include "CastrelSocketExport.h"

#include <functional>
#include <string>

// Receives the outcome of one download: the HTTP status (200 on success, 0
// when the transfer failed before any status arrived) and the whole reply
// body. The body belongs to the library and is valid only during the call.
// The last argument is reserved and always null.
using UrlDataCallback =
    std::function<void(int status, const unsigned char* data, unsigned length, void*)>;

// Plain HTTP(S) downloads for the update client.
class CASTREL_SOCKET_EXPORT HttpDownloadService {
public:
    // Fetches url and blocks until the transfer has ended. The callback runs
    // exactly once, on the calling thread, before the call returns. A body
    // larger than the httpMaxBodyBytes setting is a failed transfer (status 0).
    void GetUrlData(const std::string& url, const UrlDataCallback& callback);
    // The same; cancelled is asked about once a second while the transfer
    // runs, and true ends it as failed.
    void GetUrlData(const std::string& url, const UrlDataCallback& callback,
                    const std::function<bool()>& cancelled);
};
