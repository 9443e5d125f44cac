#pragma once

// The bytes of the remembered-accounts file, read and written without the
// file itself, so that a fuzzer can take them alone: the JSON array of the
// AccountInfo records, encrypted as a whole with single DES under key.

#include "AccountInfo.h"

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QVector>

#include <optional>
#include <string>

// One record as AccountInfo::toJson writes it, or nothing when value is no
// object or one of the record's keys holds another kind than toJson writes
// there (a number for a name, a text with a NUL or half a character in it). A key that is
// missing reads as AccountInfo::fromJson reads it; other keys are passed over.
std::optional<AccountInfo> readAccountRecord(const QJsonValue& value);

// The records in the file's order, or nothing when any of it is not what
// accountsFileBytes writes: another key, cut short, no JSON array, or an
// element that readAccountRecord refuses.
std::optional<QVector<AccountInfo>> readAccountsFile(const QByteArray& cipher, const std::string& key);

// The records in key order.
QByteArray accountsFileBytes(const QMap<int, AccountInfo>& accounts, const std::string& key);
