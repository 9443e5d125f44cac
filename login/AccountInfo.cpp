/*
 * Converts an account record to and from a JSON object and sets it back to its blank state. toJson
 * and fromJson use the same key names, so a key renamed in one has to change in the other, or its
 * value is lost on the round trip. Reading never fails: the helpers turn a missing or wrongly
 * typed value into an empty text, false or 0, so a caller that must tell damaged input from blank
 * input checks the object before fromJson.
 */
#include "AccountInfo.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace {

constexpr int kNoAccountType = 12;

// Strings are bytes; JSON holds their UTF-8 reading, up to a NUL byte.
QJsonValue toJsonText(const std::string& bytes)
{
    // fromUtf8 puts U+FFFD in place of bytes that are not UTF-8, so such a string comes back
    // changed.
    return QString::fromUtf8(bytes.c_str());
}

std::string readText(const QJsonObject& json, const char* key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isString() ? value.toString().toStdString() : std::string();
}

bool readFlag(const QJsonObject& json, const char* key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

int readInteger(const QJsonObject& json, const char* key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    // toInt gives 0 for a number that is no whole int: 2.5 and 2147483648 both read as 0.
    return value.isDouble() ? value.toInt() : 0;
}

} // namespace

AccountInfo::AccountInfo()
    : AccountType(kNoAccountType)
    , isautologin(false)
    , isrememberpwd(false)
    , isGuest(false)
    , isdefaultaccount(false)
{
}

// Tests the fields that clear resets, except AccountType, so a cleared or newly constructed record
// is empty.
bool AccountInfo::isEmpty() const
{
    return Username.empty() && Password.empty() && deviceid.empty() && uuid.empty() && Nickname.empty()
        && token.empty() && AccessToken.empty() && !isautologin && !isrememberpwd && !isdefaultaccount;
}

void AccountInfo::clear()
{
    AccountType = kNoAccountType;
    Username.clear();
    Password.clear();
    deviceid.clear();
    uuid.clear();
    Nickname.clear();
    token.clear();
    AccessToken.clear();
    isautologin = false;
    isrememberpwd = false;
    isdefaultaccount = false;
}

// Overwrites each field but isGuest, which keeps its old value when a record is reused.
void AccountInfo::fromJson(const QJsonObject& json)
{
    AccountType = readInteger(json, "AccountType");
    Username = readText(json, "Username");
    Password = readText(json, "Password");
    deviceid = readText(json, "deviceid");
    isautologin = readFlag(json, "isautologin");
    isrememberpwd = readFlag(json, "isrememberpwd");
    uuid = readText(json, "uuid");
    Nickname = readText(json, "Nickname");
    token = readText(json, "token");
    AccessToken = readText(json, "AccessToken");
    isdefaultaccount = readFlag(json, "isdefaultaccount");
    HeadPic = readText(json, "HeadPic");
}

// A key already in json is replaced; keys that are not part of the record stay.
void AccountInfo::toJson(QJsonObject& json) const
{
    json.insert(QStringLiteral("AccountType"), AccountType);
    json.insert(QStringLiteral("Username"), toJsonText(Username));
    json.insert(QStringLiteral("Password"), toJsonText(Password));
    json.insert(QStringLiteral("deviceid"), toJsonText(deviceid));
    json.insert(QStringLiteral("isautologin"), isautologin);
    json.insert(QStringLiteral("isrememberpwd"), isrememberpwd);
    json.insert(QStringLiteral("uuid"), toJsonText(uuid));
    json.insert(QStringLiteral("Nickname"), toJsonText(Nickname));
    json.insert(QStringLiteral("token"), toJsonText(token));
    json.insert(QStringLiteral("AccessToken"), toJsonText(AccessToken));
    json.insert(QStringLiteral("isdefaultaccount"), isdefaultaccount);
    json.insert(QStringLiteral("HeadPic"), toJsonText(HeadPic));
}
