/*
 * Signs users in and makes the related platform calls, over two separate routes. HTTP calls go
 * through callPlatform, either blocking the caller or queued on the platform thread, and end in
 * deliver, which passes the response on. Socket requests are frames given to ChatClient, whose
 * replies come back on its io thread. Which thread a callback runs on therefore depends on the
 * method.
 */
#include "LoginService.h"

#include "ChatClient.h"
#include "HttpTransfer.h"
#include "PlatformCalls.h"
#include "PlatformWorker.h"
#include "ReplyHandlers.h"

#include "login.pb.h"
#include "socket_wire.pb.h"

#include <memory>

using castrel::detail::callPlatform;
using castrel::detail::ChatClient;
using castrel::detail::FormFields;

namespace {

// The response is a raw pointer that callPlatform has released, so someone must own it: the
// callback takes it over when there is one, otherwise it is deleted here.
void deliver(const castrel::detail::PlatformResult& result, const BizResponseCallback& callback)
{
    if (callback)
        callback(result.code, result.response);
    else
        delete result.response;
}

// Runs a platform call on the library's platform thread and answers there.
void callLater(std::string path, FormFields form, BizResponseCallback callback,
               castrel::detail::ReplyCheck check = nullptr)
{
    // The task owns its path, form and callback, because the caller's references may be gone by
    // the time the platform thread runs it.
    castrel::detail::runOnPlatformThread(
        [path = std::move(path), form = std::move(form), callback = std::move(callback), check] {
            deliver(callPlatform(path, form, check), callback);
        });
}

} // namespace

void LoginService::GetInfoWithPwd(const std::string& user, const std::string& password,
                                  int loginType, bool guest, const BizResponseCallback& callback)
{
    // Blocks until the platform answers or the call's time limit passes; the callback runs on the
    // caller's thread.
    deliver(callPlatform("login/password", {{"username", user},
                                            {"password", password},
                                            {"login_type", std::to_string(loginType)},
                                            {"guest", guest ? "1" : "0"}},
                         castrel::detail::signInNeeds),
            callback);
}

void LoginService::GetInfoWithoutPwd(const std::string& uuid, const std::string& accessToken,
                                     const BizResponseCallback& callback)
{
    deliver(callPlatform("login/token", {{"uuid", uuid}, {"access_token", accessToken}},
                         castrel::detail::signInNeeds),
            callback);
}

void LoginService::GetChannelBanList(const BizResponseCallback& callback)
{
    // The empty form makes callPlatform send a GET instead of a POST.
    callLater("rooms/banned", {}, callback);
}

void LoginService::GoToLive(const std::string& roomId, const std::string& uuid,
                            const std::string& accessToken, const BizResponseCallback& callback)
{
    callLater("live/start", {{"roomid", roomId}, {"uuid", uuid}, {"access_token", accessToken}},
              callback, castrel::detail::goLiveNeeds);
}

void LoginService::GetPhoneCode(const std::string& phone, const BizResponseCallback& callback)
{
    callLater("login/phone-code", {{"phone", phone}}, callback);
}

void LoginService::GetAvatarData(const std::string& url, const AvatarDataCallback& callback)
{
    // The address is used whole, without the platform's base URL, and the call blocks the caller.
    const castrel::detail::HttpResult result = castrel::detail::httpGet(url, castrel::detail::Limit::PlatformCall);
    if (!callback)
        return;
    // Only a 200 with a non-empty body is a picture: a 404 page or an empty 200 gives
    // ServerErrorCode. The bytes live in the local result, so the callback must copy what it
    // keeps.
    if (!result.transferred)
        callback(ConnectionLostCode, nullptr, 0);
    else if (result.status != 200 || result.body.empty())
        callback(ServerErrorCode, nullptr, 0);
    else
        callback(0, result.body.data(), static_cast<unsigned>(result.body.size()));
}

void LoginService::Login(const std::string& user, const std::string& password, int loginType,
                         bool guest, const BaseResponseCallback& callback)
{
    socket_protos::Frame frame;
    frame.set_request(socket_protos::RequestKind_Login);
    auto* login = frame.mutable_login();
    login->set_username(user);
    login->set_password(password);
    login->set_login_type(loginType);
    login->set_guest(guest);
    ChatClient::instance().request(
        std::move(frame),
        castrel::detail::replyHandler<login_protos::GetTokenRsp>(callback));
}

void LoginService::StartTcpConnection(const BaseResponseCallback& callback)
{
    socket_protos::Frame frame;
    frame.set_request(socket_protos::RequestKind_StartTcpConnection);
    ChatClient::instance().request(std::move(frame), castrel::detail::replyHandler<socket_protos::ResultReply>(callback));
}

// One-way: the flag behind this is never cleared, so later transfers fail too, downloads included,
// and platform calls then report ConnectionLostCode. Chat requests are not affected.
void LoginService::CancelPendingCalls()
{
    castrel::detail::cancelAllTransfers();
}

void LoginService::Logout()
{
    socket_protos::Frame frame;
    frame.set_request(socket_protos::RequestKind_Logout);
    // Sent without a reply handler, so the caller gets no confirmation; the connection isn't
    // closed here.
    ChatClient::instance().send(std::move(frame));
}
