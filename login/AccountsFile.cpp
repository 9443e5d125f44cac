/*
 * Turns account records into encrypted JSON bytes and back. accountsFileBytes has
 * AccountInfo::toJson fill one object per record, then encrypts the array's text; readAccountsFile
 * decrypts, parses and passes each element through readAccountRecord. That check runs before
 * fromJson, which would silently turn a wrong kind of value into a blank one.
 */
#include "AccountsFile.h"

#include "SecurityUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

std::optional<AccountInfo> readAccountRecord(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue type = object.value(QLatin1String("AccountType"));
    if (!type.isUndefined()) {
        // The fallback 0.5 has a fraction, so a value that is no number fails the whole-number
        // test too. 3 passes, 3.5 differs from its floor 3, and 2147483648 is beyond int.
        const double number = type.toDouble(0.5);
        if (!type.isDouble() || number != std::floor(number) || number < std::numeric_limits<int>::min() ||
            number > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    for (const char* key : {"Username", "Password", "deviceid", "uuid", "Nickname", "token", "AccessToken", "HeadPic"}) {
        const QJsonValue text = object.value(QLatin1String(key));
        if (text.isUndefined())
            continue;
        // toJson writes a text up to its first NUL byte, and only whole
        // characters: Qt's parser reads an unknown escape of a byte that is
        // no UTF-8 as half a surrogate pair, which no write of ours holds.
        const QString value = text.toString();
        // Half a surrogate pair has no UTF-8 form, so the round trip replaces it and the texts
        // differ.
        if (!text.isString() || value.contains(QChar(0)) || QString::fromUtf8(value.toUtf8()) != value)
            return std::nullopt;
    }
    for (const char* key : {"isautologin", "isrememberpwd", "isdefaultaccount"}) {
        const QJsonValue flag = object.value(QLatin1String(key));
        if (!flag.isUndefined() && !flag.isBool())
            return std::nullopt;
    }
    AccountInfo account;
    account.fromJson(object);
    return account;
}

// Cipher text is at least one whole 8-byte block: 16 bytes of JSON become 24.
std::optional<QVector<AccountInfo>> readAccountsFile(const QByteArray& cipher, const std::string& key)
{
    // A wrong key still decrypts to bytes; only the JSON tells them apart.
    if (cipher.isEmpty() || cipher.size() % 8 != 0)
        return std::nullopt;
    const std::string plain = SecurityUtil::DesDecrypt(cipher.toStdString(), key);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(plain), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    // One refused record refuses the whole file, so no partial list is returned; an empty array
    // gives an empty list, not nullopt.
    QVector<AccountInfo> accounts;
    for (const QJsonValue& element : document.array()) {
        std::optional<AccountInfo> account = readAccountRecord(element);
        if (!account)
            return std::nullopt;
        accounts.append(*account);
    }
    return accounts;
}

QByteArray accountsFileBytes(const QMap<int, AccountInfo>& accounts, const std::string& key)
{
    QJsonArray array;
    // QMap iterates in ascending key order and the keys are not written: records under 2, 5 and 9
    // come back at positions 0, 1 and 2.
    for (const AccountInfo& account : accounts) {
        QJsonObject object;
        account.toJson(object);
        array.append(object);
    }
    const std::string plain = QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
    return QByteArray::fromStdString(SecurityUtil::DesEncrypt(plain, key));
}
