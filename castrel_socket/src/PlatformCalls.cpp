#include "PlatformCalls.h"

#include "LoginService.h"
#include "socket_wire.pb.h"

#include <QuorvelSettings.h>

#include <memory>

namespace castrel::detail {
namespace {

// A serialized message field of the reply: absent reads as the default
// instance; present but unreadable makes the whole reply unusable.
bool readMessage(const std::string& bytes, google::protobuf::Message& message)
{
    return bytes.empty() || message.ParseFromString(bytes);
}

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

PlatformResult callPlatform(const std::string& path, const FormFields& form)
{
    std::string url = quorvel::settings::text("platformBaseUrl");
    if (!url.empty() && url.back() != '/')
        url += '/';
    url += path;

    const HttpResult http = form.empty() ? httpGet(url, Limit::PlatformCall) : httpPostForm(url, form);
    auto response = std::make_unique<BizResponse>();
    if (!http.transferred)
        return {ConnectionLostCode, response.release()};

    socket_protos::PlatformReply reply;
    if (http.status != 200 || !reply.ParseFromString(http.body) || !fill(reply, *response))
        return {ServerErrorCode, new BizResponse};
    return {reply.code(), response.release()};
}

} // namespace castrel::detail
