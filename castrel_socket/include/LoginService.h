#pragma once

#include "BizResponse.h"
#include "CastrelSocketExport.h"
#include "SocketResponse.h"

#include <functional>
#include <string>

// Codes of the library beyond those of the platform's replies.
constexpr int ConnectionLostCode = 1001; // no connection, transfer failed, connection dropped
constexpr int ServerErrorCode = 1002;    // the server answered, but not with a usable reply

// code: 0 success, the platform's own codes, ConnectionLostCode or
// ServerErrorCode. The receiver owns and deletes the record (never null).
using BizResponseCallback = std::function<void(const int& code, BizResponse* response)>;
// code 0 with the picture's bytes; any other code with no bytes.
using AvatarDataCallback = std::function<void(int code, const char* data, unsigned length)>;
// A chat-server reply; the record is valid only during the call.
using BaseResponseCallback = std::function<void(BaseResponse& response)>;

// The platform's login service, and the login to the room's chat server.
// The object keeps no state: any number of them may be used from any thread.
//
// Threads: GetInfoWithPwd, GetInfoWithoutPwd and GetAvatarData call back
// exactly once, on the calling thread, before they return. GetChannelBanList,
// GoToLive and GetPhoneCode return at once and call back exactly once, later,
// on the library's platform thread. The chat-server calls (Login,
// StartTcpConnection) call back on the chat connection's thread, and not at
// all when the connection closes first. Callbacks may call into the library.
class CASTREL_SOCKET_EXPORT LoginService {
public:
    void GetInfoWithPwd(const std::string& user, const std::string& password, int loginType,
                        bool guest, const BizResponseCallback& callback);
    void GetInfoWithoutPwd(const std::string& uuid, const std::string& accessToken,
                           const BizResponseCallback& callback);
    void GetChannelBanList(const BizResponseCallback& callback);
    void GoToLive(const std::string& roomId, const std::string& uuid,
                  const std::string& accessToken, const BizResponseCallback& callback);
    void GetPhoneCode(const std::string& phone, const BizResponseCallback& callback);
    void GetAvatarData(const std::string& url, const AvatarDataCallback& callback);

    // Chat server: guest or account login on the connected socket, then the
    // TCP connection's own start; Logout leaves without waiting for a reply.
    void Login(const std::string& user, const std::string& password, int loginType, bool guest,
               const BaseResponseCallback& callback);
    void StartTcpConnection(const BaseResponseCallback& callback);
    void Logout();

    // The program is closing: every platform call, avatar and download still
    // waiting for its server ends within about a second, as a failed
    // transfer, and every later one fails at once. There is no way back.
    static void CancelPendingCalls();
};
