#pragma once

// The program's thin layer over the platform client library: sign-in (with
// password or with a remembered access token), banned rooms, go-live, phone
// code and avatar. Each call turns the library's reply into a code and a text
// for the user, and keeps what the platform said in the process-wide sign-in
// state below.

#include "AccountInfo.h"

#include <LoginService.h>

#include <QByteArray>
#include <QImage>
#include <QMetaType>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What every call reports: the library's code unchanged (0 = success) and a
// text for the user.
using ResultCallback = std::function<void(const int& code, const std::string& message)>;

// One room the signed-in account may broadcast in.
struct RoomInfo {
    std::string roomid;
    std::string room_name;
    std::string sociatyid;
    std::string sociaty_name; // what the room chooser shows
    int privilege = 0;        // 2 for every listed room
};
Q_DECLARE_METATYPE(RoomInfo)

// Process-wide sign-in state. The sign-in calls write it on the thread they
// run on; the banned-rooms and go-live replies on the library's thread; the
// GUI thread and the main window's avatar thread read it. Every access goes
// through the getters and LoginApi::ClearCurrentAccount, under
// signInStateMutex.
extern AccountInfo currentAccount;
// The push addresses of the last granted go-live; never cleared.
extern std::string primaryPushUrl;
extern std::string secondaryPushUrl;
// Guards the current account, the room state (artist room, home id, room
// list, default room), the banned rooms and the push addresses.
extern std::mutex signInStateMutex;
// The one object through which sign-in, banned rooms, phone code and go-live go.
extern LoginService loginApiService;

// Runs functor on the GUI thread (queued to the application object).
void postToGuiThread(std::function<void()> functor);

namespace LoginApi {

// Sign-in with the account's name, password and type. done runs once, on the
// calling thread, before the call returns: (0, "") after the current account
// and the room state were rebuilt, else a code and a text, state unchanged.
// The account is filled in place on success.
void GetInfoWithPwd(AccountInfo& account, ResultCallback done);
// The same with the account's uuid and access token.
void GetInfoWithoutPwd(AccountInfo& account, ResultCallback done);
// Adds the platform's banned rooms to the ban list; reports to nobody.
void GetChannelBanList();

// Asks the platform to open the room's broadcast; done runs once, on the
// library's thread, after a granted request stored both push addresses.
void GoToLive(const std::string& roomId, const std::string& uuid, const std::string& accessToken,
              ResultCallback done);
// Asks for an SMS code; done runs once on the library's thread, with a text
// in either case.
void GetPhoneCode(const std::string& phone, ResultCallback done);
// Fetches the picture at url; done runs once on the calling thread before the
// call returns, with the bytes (empty when nothing arrived).
void FetchAvatar(const std::string& url, std::function<void(QByteArray)> done);

// Copies of the state.
AccountInfo GetCurrentAccount();
// After a failed sign-in, at logout and when the platform says the token has gone.
void ClearCurrentAccount();
std::vector<RoomInfo> GetRoomList();
std::string GetArtistRoom();
std::string GetDefaultRoomId();
std::vector<int> GetBannedChannels();
std::string GetPrimaryPushUrl();
std::string GetSecondaryPushUrl();

// The avatar's picture, or a null image for bytes that are no picture or
// one larger than any avatar needs: its size is read before anything is
// decoded, so a small file that unpacks to gigabytes is refused (and logged).
QImage DecodeAvatar(const QByteArray& bytes);

// The program is closing: calls still waiting for a server end as failed
// within about a second, and later ones fail at once.
void CancelPendingCalls();

// The reply handlers. Each deletes the record it receives.
void OnInfoWithPwdReply(const int& code, BizResponse* response, AccountInfo& account,
                        const ResultCallback& done);
void OnInfoWithoutPwdReply(const int& code, BizResponse* response, AccountInfo& account,
                           const ResultCallback& done);
void OnChannelBanListReply(const int& code, BizResponse* response);
void OnGoToLiveReply(const int& code, BizResponse* response, const ResultCallback& done);
void OnPhoneCodeReply(const int& code, BizResponse* response, const ResultCallback& done);

} // namespace LoginApi
