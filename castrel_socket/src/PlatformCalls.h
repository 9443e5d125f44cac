#pragma once

// The platform's HTTP calls: one form POST (or GET) below platformBaseUrl,
// one socket_protos::PlatformReply back, turned into a code and a record.

#include "BizResponse.h"
#include "HttpTransfer.h"

#include <string>

namespace castrel::detail {

struct PlatformResult {
    int code = 0;
    BizResponse* response = nullptr; // never null; the callback's receiver owns it
};

// path is relative to platformBaseUrl ("login/password", ...); an empty
// form makes a GET.
PlatformResult callPlatform(const std::string& path, const FormFields& form);

} // namespace castrel::detail
