#pragma once

#include "CastrelSocketExport.h"
#include "login.pb.h"
#include "persona.pb.h"
#include "privilege.pb.h"

#include <string>
#include <vector>

// The reply record of every platform call; which values are filled depends
// on the call:
//   sign-in, code 0: the token, artist and privilege replies;
//   sign-in, code 1: the token reply (its result says why);
//   go-live, code 0: the two push addresses; codes 1 and 2: the error type;
//   banned rooms, code 0: the banned room ids.
// Everything else reads empty (a message as its default instance).
//
// Ownership: every call hands a new record to its callback, never null, and
// EVERY RECEIVER DELETES THE RECORD IT RECEIVES, whatever the call and code.
class CASTREL_SOCKET_EXPORT BizResponse {
public:
    BizResponse();
    ~BizResponse();
    BizResponse(const BizResponse&) = delete;
    BizResponse& operator=(const BizResponse&) = delete;

    const login_protos::GetTokenRsp& GetTokenReply() const { return tokenReply_; }
    const persona_protos::GetArtistInfoRsp& GetArtistInfoReply() const { return artistReply_; }
    const privilege_protos::QueryUUIDPrivilegeRsp& GetPrivilegeReply() const
    {
        return privilegeReply_;
    }
    const std::string& GetPrimaryPushUrl() const { return primaryPushUrl_; }
    const std::string& GetSecondaryPushUrl() const { return secondaryPushUrl_; }
    int GetErrorType() const { return errorType_; }
    const std::vector<int>& GetBannedRooms() const { return bannedRooms_; }

    // Filled by the library.
    login_protos::GetTokenRsp& MutableTokenReply() { return tokenReply_; }
    persona_protos::GetArtistInfoRsp& MutableArtistInfoReply() { return artistReply_; }
    privilege_protos::QueryUUIDPrivilegeRsp& MutablePrivilegeReply() { return privilegeReply_; }
    void SetPushUrls(std::string primary, std::string secondary);
    void SetErrorType(int errorType) { errorType_ = errorType; }
    void SetBannedRooms(std::vector<int> rooms) { bannedRooms_ = std::move(rooms); }

private:
    login_protos::GetTokenRsp tokenReply_;
    persona_protos::GetArtistInfoRsp artistReply_;
    privilege_protos::QueryUUIDPrivilegeRsp privilegeReply_;
    std::string primaryPushUrl_;
    std::string secondaryPushUrl_;
    int errorType_ = 0;
    std::vector<int> bannedRooms_;
};
