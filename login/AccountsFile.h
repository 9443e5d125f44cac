#pragma once

// The bytes of the remembered-accounts file, read and written without the
// file itself, so that a fuzzer can take them alone: the JSON array of the
// AccountInfo records, encrypted as a whole with single DES under key.

#include "AccountInfo.h"

#include <QByteArray>
#include <QMap>
#include <QVector>

#include <optional>
#include <string>

// The records in the file's order, or nothing when any of it is not what
// accountsFileBytes writes: another key, cut short, no JSON array, an element
// that is no record or a record's value of another kind (a number for a
// name, a text with a NUL in it). Keys of no record value are passed over.
std::optional<QVector<AccountInfo>> readAccountsFile(const QByteArray& cipher, const std::string& key);

// The records in key order.
QByteArray accountsFileBytes(const QMap<int, AccountInfo>& accounts, const std::string& key);
