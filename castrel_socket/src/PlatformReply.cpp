/*
 * Turns the body of an HTTP answer into a code and a filled record, or into a reason for refusing
 * it. readPlatformReply tests the status, the body with its nested messages, the presence of a
 * code and the caller's check in that order, and the first failure decides the refusal. The two
 * sign-in and go-live checks match its ReplyCheck parameter, so they see a record that has already
 * been filled.
 */
#include "PlatformReply.h"

#include "socket_wire.pb.h"

#include <curl/curl.h>

#include <algorithm>

namespace castrel::detail {
namespace {

// A serialized message field of the reply: absent reads as the default
// instance; present but unreadable makes the whole reply unusable.
bool readMessage(const std::string& bytes, google::protobuf::Message& message)
{
    return bytes.empty() || message.ParseFromString(bytes);
}

// A false return can leave response partly filled; readPlatformReply hands the record on only when
// nothing was refused.
bool fill(const socket_protos::PlatformReply& reply, BizResponse& response)
{
    if (!readMessage(reply.token_rsp(), response.MutableTokenReply()) ||
        !readMessage(reply.artist_rsp(), response.MutableArtistInfoReply()) ||
        !readMessage(reply.privilege_rsp(), response.MutablePrivilegeReply()))
        return false;
    response.SetPushUrls(reply.primary_push_url(), reply.secondary_push_url());
    response.SetErrorType(reply.error_type());
    response.SetBannedRooms({reply.banned_rooms().begin(), reply.banned_rooms().end()});
    return true;
}

} // namespace

const char* signInNeeds(int code, const BizResponse& response)
{
    const login_protos::GetTokenRsp& token = response.GetTokenReply();
    if (code == 0 && (token.uuid().empty() || token.tick_token().empty()))
        return "a sign-in without the account's id or access token";
    return nullptr;
}

const char* goLiveNeeds(int code, const BizResponse& response)
{
    // Only code 0 is held to the address rules. Any other code passes, so the caller still
    // receives it with its record.
    if (code != 0)
        return nullptr;
    if (!isPushAddress(response.GetPrimaryPushUrl()))
        return "a go-live without an RTMP address to publish to";
    // The secondary address is the one published to whenever there is one.
    const std::string& secondary = response.GetSecondaryPushUrl();
    if (!secondary.empty() && !isPushAddress(secondary))
        return "a go-live whose second address is no RTMP address";
    return nullptr;
}

bool isPushAddress(const std::string& url)
{
    // Taking the byte as unsigned keeps UTF-8 bytes from 0x80 up from turning negative and
    // counting as control characters.
    const auto unfit = [](unsigned char c) { return c <= ' ' || c == 0x7f; };
    if (std::any_of(url.begin(), url.end(), unfit))
        return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // The flag lets the URL parse even where libcurl itself has no support for the scheme; the
    // scheme is compared below instead.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    const auto part = [&](CURLUPart which) {
        char* value = nullptr;
        std::string text;
        if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value)
            text = value;
        curl_free(value);
        return text;
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    const std::string path = part(CURLUPART_PATH);
    // "/application/stream name": both parts are needed to publish.
    const size_t nameStart = path.rfind('/');
    // "/live/abc" has its last slash at 5 and 6 < 9, so it passes. "/live" fails because that
    // slash is at 0, and "/live/" because nothing follows it.
    return (scheme == "rtmp" || scheme == "rtmps") && !part(CURLUPART_HOST).empty() && nameStart != 0 &&
           nameStart != std::string::npos && nameStart + 1 < path.size();
}

PlatformReplyReading readPlatformReply(long status, const std::string& body, ReplyCheck check)
{
    PlatformReplyReading reading;
    auto response = std::make_unique<BizResponse>();
    socket_protos::PlatformReply reply;
    if (status != 200)
        reading.refusal = "an HTTP status other than 200";
    else if (!reply.ParseFromString(body) || !fill(reply, *response))
        reading.refusal = "a body that is no platform reply";
    else if (!reply.has_code())
        reading.refusal = "a reply without a code";
    else if (check)
        reading.refusal = check(reply.code(), *response);
    // On a refusal code stays 0, which is also the success code, so a caller must look at refusal
    // or response before code.
    if (!reading.refusal) {
        reading.code = reply.code();
        reading.response = std::move(response);
    }
    return reading;
}

} // namespace castrel::detail
