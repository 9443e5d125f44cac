/*
 * Forwards requests to the platform's LoginService and turns the replies into a code and a text
 * for the caller's callback. A reply handler owns the record it is given, copies what is needed
 * into the shared state under signInStateMutex, and calls done only after the lock is released.
 * Sign-in and avatar replies come before the call returns, so their lambdas refer to the caller's
 * objects; go-live and phone-code replies come on the library's thread, so those lambdas own their
 * callback. The getters return copies.
 */
#include "LoginApi.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QObject>

#include <memory>

AccountInfo currentAccount;
std::string primaryPushUrl;
std::string secondaryPushUrl;
std::mutex signInStateMutex;
LoginService loginApiService;

namespace {

// The room state of the last successful sign-in; guarded by signInStateMutex.
std::string artistRoom;
std::string artistHomeId;
std::vector<RoomInfo> roomList;
std::string defaultRoomId;
std::vector<int> channelBanList;

constexpr unsigned kArtistPrivilege = 2; // PRIVILEGE_TYPE ARTIST
// A default room has a short id: the platform's own rooms have 5 digits and more.
constexpr size_t kDefaultRoomIdLimit = 5;

const char* const kServerTrouble = "服务端连接出现问题，请稍后重试";

// The text of a token stage that failed, by the token reply's result.
std::string tokenFailureText(unsigned result, const char* otherwise)
{
    switch (result) {
    case 3:
        return "账号或密码错误";
    case 6:
    case 8:
        return "您的账号已被封禁";
    default:
        return otherwise;
    }
}

// Takes the platform's sign-in reply into the account and the room state.
void storeSignIn(const BizResponse& response, AccountInfo& account)
{
    // Copies, as the state keeps nothing of the library's record.
    const login_protos::GetTokenRsp token = response.GetTokenReply();
    account.uuid = token.uuid();
    account.Nickname = token.nick_name();
    account.token = token.token();
    account.AccessToken = token.tick_token();
    // Runs before the account is copied into currentAccount, so without isrememberpwd the password
    // stays in neither object.
    if (!account.isrememberpwd)
        account.Password.clear();

    const persona_protos::GetArtistInfoRsp artist = response.GetArtistInfoReply();
    const privilege_protos::QueryUUIDPrivilegeRsp privileges = response.GetPrivilegeReply();
    // One lock covers the account and the rooms, so no getter can see the list half rebuilt. The
    // replies were copied out beforehand to keep the locked part short.
    std::lock_guard lock(signInStateMutex);
    currentAccount = account;
    artistRoom = artist.info().room();
    artistHomeId = artist.info().home_id();
    roomList.clear();
    for (const privilege_protos::PrivilegeData& entry : privileges.data()) {
        // Entries with another privilege reach neither the list nor the default-room test. In that
        // test an id such as "1234" is short enough, "12345" is not.
        if (entry.privilege() != kArtistPrivilege)
            continue;
        // The last short room of the host's own guild is the default room.
        if (entry.sociatyid() == artistRoom && entry.roomid().size() < kDefaultRoomIdLimit)
            defaultRoomId = entry.roomid();
        roomList.push_back({entry.roomid(), entry.room_name(), entry.sociatyid(), entry.sociaty_name(),
                            static_cast<int>(entry.privilege())});
    }
}

void onSignInReply(const int& code, BizResponse* response, AccountInfo& account, const ResultCallback& done,
                   const char* tokenFailure)
{
    // Frees the record on return, whichever branch runs. The library may pass null, so the
    // branches test the pointer before using it.
    std::unique_ptr<BizResponse> record(response);
    std::string message;
    if (code == 0) {
        if (record)
            storeSignIn(*record, account);
        else
            message = kServerTrouble;
    } else if (code == 1) {
        // Without a record the result counts as 0, which has no case of its own, so the caller's
        // tokenFailure text is reported.
        message = tokenFailureText(record ? record->GetTokenReply().result() : 0, tokenFailure);
    } else if (code == 2) {
        message = "您还未成为Quorvel的主播，请先在网站上申请成为主播";
    } else {
        message = kServerTrouble;
    }
    // storeSignIn has released the mutex by now, so done may call the getters; std::mutex is not
    // recursive, and calling them with it held would deadlock.
    if (done)
        done(code, message);
}

std::string goLiveRefusalText(int errorType)
{
    switch (errorType) {
    case 3:
        return "已经有其他主播在直播啦，请稍后再试";
    case 7:
        return "房间已被封禁，请联系管理员";
    case 10:
    case 14:
        return "您已被封禁";
    case 11:
        return "您已在其他房间直播了";
    default:
        return "上麦失败";
    }
}

} // namespace

void postToGuiThread(std::function<void()> functor)
{
    // The local object is only a signal source: its destructor at the end of this function emits
    // destroyed, and the queued connection turns that into an event for the application object's
    // thread. The pending event keeps the functor alive after this function has returned. Even on
    // the GUI thread the functor runs later, not inside this call.
    QObject signalSource;
    QObject::connect(&signalSource, &QObject::destroyed, QCoreApplication::instance(), std::move(functor),
                     Qt::QueuedConnection);
}

namespace LoginApi {

void GetInfoWithPwd(AccountInfo& account, ResultCallback done)
{
    // Capturing account and done by reference relies on the reply arriving before this call
    // returns; a later reply would use dead objects.
    loginApiService.GetInfoWithPwd(account.Username, account.Password, account.AccountType, false,
                                   [&account, &done](const int& code, BizResponse* response) {
                                       OnInfoWithPwdReply(code, response, account, done);
                                   });
}

void GetInfoWithoutPwd(AccountInfo& account, ResultCallback done)
{
    // The credential here is AccessToken, which storeSignIn takes from tick_token, not the
    // account's token field.
    loginApiService.GetInfoWithoutPwd(account.uuid, account.AccessToken,
                                      [&account, &done](const int& code, BizResponse* response) {
                                          OnInfoWithoutPwdReply(code, response, account, done);
                                      });
}

void GetChannelBanList()
{
    loginApiService.GetChannelBanList(OnChannelBanListReply);
}

void GoToLive(const std::string& roomId, const std::string& uuid, const std::string& accessToken,
              ResultCallback done)
{
    // The reply can arrive after this function has returned, so the lambda takes done over instead
    // of referring to the parameter.
    loginApiService.GoToLive(roomId, uuid, accessToken,
                             [done = std::move(done)](const int& code, BizResponse* response) {
                                 OnGoToLiveReply(code, response, done);
                             });
}

void GetPhoneCode(const std::string& phone, ResultCallback done)
{
    loginApiService.GetPhoneCode(phone, [done = std::move(done)](const int& code, BizResponse* response) {
        OnPhoneCodeReply(code, response, done);
    });
}

void FetchAvatar(const std::string& url, std::function<void(QByteArray)> done)
{
    // Uses a service object of its own, not the shared one. The bytes are copied into the
    // QByteArray, so done may keep them after the library's buffer is gone; null data becomes an
    // empty array.
    LoginService().GetAvatarData(url, [&done](int, const char* data, unsigned length) {
        if (done)
            done(data ? QByteArray(data, static_cast<int>(length)) : QByteArray());
    });
}

AccountInfo GetCurrentAccount()
{
    std::lock_guard lock(signInStateMutex);
    return currentAccount;
}

QImage DecodeAvatar(const QByteArray& bytes)
{
    // The avatar is shown at 30 x 30; a photograph as it came from a camera
    // is the most any server has a reason to send.
    constexpr int kLargestSide = 4096;
    QBuffer buffer;
    // The data has to be set before the buffer is opened, as QBuffer ignores setData while open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid()) {
        // Empty bytes are what FetchAvatar delivers when nothing arrived, so they are not logged
        // as a bad picture.
        if (!bytes.isEmpty())
            qDebug("头像图片无法读取：%s", qUtf8Printable(reader.errorString()));
        return QImage();
    }
    // One side over the limit is enough: 5000 x 10 is refused, while 4096 x 4096 passes and takes
    // 64 MiB at 4 bytes a pixel.
    if (size.width() > kLargestSide || size.height() > kLargestSide) {
        qDebug("头像图片过大（%dx%d），不予显示", size.width(), size.height());
        return QImage();
    }
    return reader.read();
}

void CancelPendingCalls()
{
    LoginService::CancelPendingCalls();
}

void ClearCurrentAccount()
{
    // Only the account is emptied; the room list, the banned rooms and the push addresses stay.
    std::lock_guard lock(signInStateMutex);
    currentAccount.clear();
}

std::vector<RoomInfo> GetRoomList()
{
    // The result is copied while the lock is still held, so the caller can walk it while a sign-in
    // rebuilds the original.
    std::lock_guard lock(signInStateMutex);
    return roomList;
}

std::string GetArtistRoom()
{
    std::lock_guard lock(signInStateMutex);
    return artistRoom;
}

std::string GetDefaultRoomId()
{
    std::lock_guard lock(signInStateMutex);
    return defaultRoomId;
}

std::vector<int> GetBannedChannels()
{
    std::lock_guard lock(signInStateMutex);
    return channelBanList;
}

std::string GetPrimaryPushUrl()
{
    std::lock_guard lock(signInStateMutex);
    return primaryPushUrl;
}

std::string GetSecondaryPushUrl()
{
    std::lock_guard lock(signInStateMutex);
    return secondaryPushUrl;
}

void OnInfoWithPwdReply(const int& code, BizResponse* response, AccountInfo& account, const ResultCallback& done)
{
    onSignInReply(code, response, account, done, "登录失败，请稍后重试");
}

void OnInfoWithoutPwdReply(const int& code, BizResponse* response, AccountInfo& account,
                           const ResultCallback& done)
{
    onSignInReply(code, response, account, done, "token已失效，请重新登录");
}

void OnChannelBanListReply(const int& code, BizResponse* response)
{
    const std::unique_ptr<BizResponse> record(response);
    // A failed or empty reply leaves the list as it was; a good one is appended to it.
    if (code != 0 || !record)
        return;
    std::lock_guard lock(signInStateMutex);
    const std::vector<int>& banned = record->GetBannedRooms();
    channelBanList.insert(channelBanList.end(), banned.begin(), banned.end());
}

void OnGoToLiveReply(const int& code, BizResponse* response, const ResultCallback& done)
{
    std::unique_ptr<BizResponse> record(response);
    // The meaning depends on code: with 1 it is a token result, with 2 a go-live refusal, so 3
    // gives a different text in each. Without a record it is 0 and selects the general text.
    const int errorType = record ? record->GetErrorType() : 0;
    std::string message;
    switch (code) {
    case 0:
        if (record) {
            // The lock ends with this block, before done runs, so done can fetch the new addresses
            // through the getters.
            std::lock_guard lock(signInStateMutex);
            primaryPushUrl = record->GetPrimaryPushUrl();
            secondaryPushUrl = record->GetSecondaryPushUrl();
        }
        break;
    case 1:
        message = tokenFailureText(static_cast<unsigned>(errorType), "登录失败，请稍后重试");
        break;
    case 2:
        message = goLiveRefusalText(errorType);
        break;
    case 3:
        message = "获取推流地址失败，请稍后重试";
        break;
    default:
        message = kServerTrouble;
    }
    if (done)
        done(code, message);
}

void OnPhoneCodeReply(const int& code, BizResponse* response, const ResultCallback& done)
{
    // Nothing in the record is needed, as the text depends on code alone.
    delete response;
    if (done)
        done(code, code == 0 ? "验证码已发送" : "获取验证码失败");
}

} // namespace LoginApi
