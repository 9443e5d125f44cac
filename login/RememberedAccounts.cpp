/*
 * Reads, writes and updates the remembered accounts. A file that exists but can't be opened or
 * decoded is reported as Damaged; it has to be put aside before the next write, which replaces
 * whatever is at the path. rememberAccount changes only the map in memory, so the change lasts
 * only once writeRememberedAccounts has stored it.
 */
#include "RememberedAccounts.h"

#include "AccountsFile.h"
#include "Platform.h"
#include "QuorvelSettings.h"
#include "StoredFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace {

std::string accountsKey()
{
    return quorvel::settings::text("rememberedAccountsKey");
}

} // namespace

QString rememberedAccountsPath()
{
    return dataFolderPath() + QStringLiteral("/ua.byte");
}

RememberedAccountsFile readRememberedAccounts(const QString& path, QVector<AccountInfo>& accounts)
{
    // Emptied first, so that the early returns below never leave the caller with earlier records.
    accounts.clear();
    QFile file(path);
    if (!file.exists())
        return RememberedAccountsFile::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("无法读取记住的账号文件 %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return RememberedAccountsFile::Damaged;
    }
    std::optional<QVector<AccountInfo>> read = readAccountsFile(file.readAll(), accountsKey());
    if (!read) {
        qWarning("记住的账号文件 %s 无法解读（密钥不同或文件损坏），本次不使用", qUtf8Printable(path));
        return RememberedAccountsFile::Damaged;
    }
    accounts = std::move(*read);
    return RememberedAccountsFile::Read;
}

bool writeRememberedAccounts(const QString& path, const QMap<int, AccountInfo>& accounts)
{
    const std::string cipher = accountsFileBytes(accounts, accountsKey()).toStdString();

    // The file keeps tokens and perhaps passwords: only the user may read it,
    // and a failed write must leave the old file whole.
    StoredFileWrite how;
    how.privateFile = true;
    if (!saveStoredFile(QFile::encodeName(path).toStdString(), cipher, how)) {
        qWarning("无法写入记住的账号文件 %s", qUtf8Printable(path));
        return false;
    }
    return true;
}

bool keepDamagedAccountsFileAside(const QString& path)
{
    return !keepStoredFileAside(path.toStdString(), "An unreadable accounts file").empty();
}

bool rememberAccount(QMap<int, AccountInfo>& accounts, AccountInfo record)
{
    if (record.isEmpty())
        return false;
    // Old default flags go before the record gets its own, so only one remains. With type 1 as
    // default, type 2 empty and a record of type 3, the map ends with 1 unflagged, 2 gone and 3 as
    // default.
    for (auto it = accounts.begin(); it != accounts.end();) {
        if (it->isEmpty()) {
            it = accounts.erase(it);
        } else {
            it->isdefaultaccount = false;
            ++it;
        }
    }
    record.isdefaultaccount = true;
    // Replaces an earlier record of the same type.
    accounts[record.AccountType] = record;
    return true;
}
