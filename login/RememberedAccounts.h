#pragma once

// The remembered accounts, one per account type, in the file ua.byte of the
// data folder: the JSON array of the AccountInfo records, encrypted as a
// whole with single DES under the rememberedAccountsKey setting.

#include "AccountInfo.h"

#include <QMap>
#include <QString>
#include <QVector>

QString rememberedAccountsPath();

enum class RememberedAccountsFile {
    Missing, // nothing remembered yet
    Read,
    Damaged, // there, but not readable with this key: another key, cut short, foreign, or
             // holding what no write of it holds (see readAccountsFile)
};

// The records of the file at path, in the file's order. A missing or damaged
// file gives none; a damaged one is also logged.
RememberedAccountsFile readRememberedAccounts(const QString& path, QVector<AccountInfo>& accounts);

// Replaces the file at path with the records in key order, atomically
// (a file next to it, then renamed over it) and readable by the user only.
bool writeRememberedAccounts(const QString& path, const QMap<int, AccountInfo>& accounts);

// Renames the damaged file at path to "<path>.unreadable" (or
// ".unreadable-<n>" when that is taken, never over an earlier one) and logs
// where it went, so that what replaces it loses nothing. False, with the file
// left where it is, when it can't be moved.
bool keepDamagedAccountsFileAside(const QString& path);

// Makes record the one default record of accounts, stored under its type,
// and drops the empty records an earlier selection of a type left behind.
// An empty record changes nothing; the result says whether it was taken.
bool rememberAccount(QMap<int, AccountInfo>& accounts, AccountInfo record);
