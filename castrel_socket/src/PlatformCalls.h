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

// What a call needs of a reply with its code before it counts: null when
// the reply says what the call needs to go on, else why it doesn't.
using ReplyCheck = const char* (*)(int code, const BizResponse& response);

// A sign-in: the account's id and the access token every later call sends.
const char* signInNeeds(int code, const BizResponse& response);
// A granted go-live: RTMP addresses to publish to.
const char* goLiveNeeds(int code, const BizResponse& response);

// path is relative to platformBaseUrl ("login/password", ...); an empty
// form makes a GET. A reply without a code, or one that fails check, is the
// call's failure (ServerErrorCode), logged.
PlatformResult callPlatform(const std::string& path, const FormFields& form, ReplyCheck check = nullptr);

// An address libobs can publish to: rtmp or rtmps, a host, an application
// and a stream name.
bool isPushAddress(const std::string& url);

} // namespace castrel::detail
