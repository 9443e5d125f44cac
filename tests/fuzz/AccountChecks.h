#pragma once

// What the account readers promise of a record they accept.

#include "AccountInfo.h"

#include <QJsonObject>
#include <QString>

#include <cstring>
#include <string>

namespace fuzz {

// Every member the stored forms carry (all but the guest flag) is equal.
inline bool sameAccount(const AccountInfo& a, const AccountInfo& b)
{
    return a.AccountType == b.AccountType && a.Username == b.Username && a.Password == b.Password &&
           a.deviceid == b.deviceid && a.isautologin == b.isautologin && a.isrememberpwd == b.isrememberpwd &&
           a.uuid == b.uuid && a.Nickname == b.Nickname && a.token == b.token && a.AccessToken == b.AccessToken &&
           a.isdefaultaccount == b.isdefaultaccount && a.HeadPic == b.HeadPic;
}

// Whether the record holds each value of the object it was read from
// unchanged: written back, every key the object has comes out the same.
inline bool holdsItsObject(const AccountInfo& account, const QJsonObject& object)
{
    QJsonObject written;
    account.toJson(written);
    for (auto value = written.begin(); value != written.end(); ++value) {
        if (object.contains(value.key()) && object.value(value.key()) != value.value())
            return false;
    }
    return true;
}

// Whether every text of the record is one toJson writes unchanged: UTF-8
// without a NUL byte.
inline bool hasWrittenTexts(const AccountInfo& account)
{
    for (const std::string* text : {&account.Username, &account.Password, &account.deviceid, &account.uuid,
                                    &account.Nickname, &account.token, &account.AccessToken, &account.HeadPic}) {
        if (std::memchr(text->data(), 0, text->size()) || QString::fromStdString(*text).toStdString() != *text)
            return false;
    }
    return true;
}

} // namespace fuzz
