#pragma once

// The platform's HTTP calls: one form POST (or GET) below platformBaseUrl,
// one socket_protos::PlatformReply back, turned into a code and a record.

#include "BizResponse.h"
#include "HttpTransfer.h"
#include "PlatformReply.h"

#include <string>

namespace castrel::detail {

struct PlatformResult {
    int code = 0;
    BizResponse* response = nullptr; // never null; the callback's receiver owns it
};

// path is relative to platformBaseUrl ("login/password", ...); an empty
// form makes a GET. A reply without a code, or one that fails check, is the
// call's failure (ServerErrorCode), logged.
PlatformResult callPlatform(const std::string& path, const FormFields& form, ReplyCheck check = nullptr);

} // namespace castrel::detail
