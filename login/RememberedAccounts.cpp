#include "RememberedAccounts.h"

#include "Platform.h"
#include "QuorvelSettings.h"
#include "SecurityUtil.h"
#include "StoredFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    accounts.clear();
    QFile file(path);
    if (!file.exists())
        return RememberedAccountsFile::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("无法读取记住的账号文件 %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return RememberedAccountsFile::Damaged;
    }
    const QByteArray cipher = file.readAll();
    const std::string plain = SecurityUtil::DesDecrypt(cipher.toStdString(), accountsKey());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(plain), &error);
    // A wrong key still decrypts to bytes; only the JSON tells them apart.
    if (cipher.isEmpty() || cipher.size() % 8 != 0 || error.error != QJsonParseError::NoError || !document.isArray()) {
        qWarning("记住的账号文件 %s 无法解读（密钥不同或文件损坏），本次不使用", qUtf8Printable(path));
        return RememberedAccountsFile::Damaged;
    }
    for (const QJsonValue& element : document.array()) {
        AccountInfo account;
        account.fromJson(element.toObject());
        accounts.append(account);
    }
    return RememberedAccountsFile::Read;
}

bool writeRememberedAccounts(const QString& path, const QMap<int, AccountInfo>& accounts)
{
    QJsonArray array;
    for (const AccountInfo& account : accounts) {
        QJsonObject object;
        account.toJson(object);
        array.append(object);
    }
    const std::string plain = QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
    const std::string cipher = SecurityUtil::DesEncrypt(plain, accountsKey());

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
    for (auto it = accounts.begin(); it != accounts.end();) {
        if (it->isEmpty()) {
            it = accounts.erase(it);
        } else {
            it->isdefaultaccount = false;
            ++it;
        }
    }
    record.isdefaultaccount = true;
    accounts[record.AccountType] = record;
    return true;
}
