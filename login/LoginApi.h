#pragma once

#include "AccountInfo.h"

#include <QByteArray>

#include <functional>
#include <string>

// What every platform call reports: the library's code (0 = success) and a
// text for the user.
using ResultCallback = std::function<void(const int& code, const std::string& message)>;

// The code of a lost connection.
constexpr int ConnectionLostCode = 1001;

// Process-wide sign-in state.
extern AccountInfo currentAccount;
extern std::string primaryPushUrl;
extern std::string secondaryPushUrl;

// Runs functor on the GUI thread (queued to the application object).
void postToGuiThread(std::function<void()> functor);

namespace LoginApi {

AccountInfo GetCurrentAccount();

// Asks the platform to open the room's broadcast; done runs once, never on
// the GUI thread.
void GoToLive(const std::string& roomId, const std::string& uuid, const std::string& accessToken,
              ResultCallback done);

// Fetches the picture at url; done runs once on the calling thread before the
// call returns, with the bytes (empty when nothing arrived).
void FetchAvatar(const std::string& url, std::function<void(QByteArray)> done);

} // namespace LoginApi
