#pragma once

// The platform's answer to an HTTP call, read without the transfer, so that
// a fuzzer can take it alone: one socket_protos::PlatformReply, with a code,
// turned into the record the call's caller receives.

#include "BizResponse.h"

#include <memory>
#include <string>

namespace castrel::detail {

// What a call needs of a reply with its code before it counts: null when
// the reply says what the call needs to go on, else why it doesn't.
using ReplyCheck = const char* (*)(int code, const BizResponse& response);

// A sign-in: the account's id and the access token every later call sends.
const char* signInNeeds(int code, const BizResponse& response);
// A granted go-live: RTMP addresses to publish to.
const char* goLiveNeeds(int code, const BizResponse& response);

// An address libobs can publish to: rtmp or rtmps, a host, an application
// and a stream name.
bool isPushAddress(const std::string& url);

// A reply read whole: its code and record, or, when any of it is unusable,
// no record and why.
struct PlatformReplyReading {
    int code = 0;
    std::unique_ptr<BizResponse> response; // null exactly when refused
    const char* refusal = nullptr;
};

// The body of an HTTP answer with the given status. A status other than
// 200, a body that is no platform reply or has a nested message that doesn't
// parse, a reply without a code, or one that fails check is refused.
PlatformReplyReading readPlatformReply(long status, const std::string& body, ReplyCheck check = nullptr);

} // namespace castrel::detail
