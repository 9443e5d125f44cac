// The remembered-accounts file ua.byte: a DES cipher of a JSON array of
// account records. Read whole or refused; the accounts read, kept one per
// type as the login window keeps them, are written and read back unchanged,
// so saving the file after a sign-in never loses or alters a record.
//
// The first byte picks the layer: even, the rest is the file as stored;
// odd, the rest is the plain text, encrypted here, so that the fuzzer
// reaches the JSON behind the cipher.

#include "AccountChecks.h"
#include "AccountsFile.h"
#include "FuzzPromise.h"
#include "SecurityUtil.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

namespace {

const std::string kKey = "Fz#8kQ2m";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const QByteArray cipher = QByteArray::fromStdString((data[0] & 1) ? SecurityUtil::DesEncrypt(rest, kKey) : rest);

    const std::optional<QVector<AccountInfo>> accounts = readAccountsFile(cipher, kKey);
    if (!accounts)
        return 0;
    FUZZ_PROMISE(!cipher.isEmpty() && cipher.size() % 8 == 0, "only whole DES blocks are read");
    FUZZ_PROMISE(static_cast<size_t>(accounts->size()) <= static_cast<size_t>(cipher.size()),
                 "no more records than the file has bytes");
    // What was read is what the file says: each record's value of a key
    // the file has is that key's value in the file.
    const QJsonArray elements =
        QJsonDocument::fromJson(QByteArray::fromStdString(SecurityUtil::DesDecrypt(cipher.toStdString(), kKey)))
            .array();
    FUZZ_PROMISE(elements.size() == accounts->size(), "one record per element of the file");
    for (int i = 0; i < accounts->size(); ++i)
        FUZZ_PROMISE(fuzz::holdsItsObject(accounts->at(i), elements.at(i).toObject()),
                     "a record holds each value of its element unchanged");

    QMap<int, AccountInfo> kept;
    for (const AccountInfo& account : *accounts) {
        FUZZ_PROMISE(fuzz::hasWrittenTexts(account), "every text read is one the writer writes unchanged");
        kept[account.AccountType] = account;
    }

    const std::optional<QVector<AccountInfo>> reread = readAccountsFile(accountsFileBytes(kept, kKey), kKey);
    FUZZ_PROMISE(reread && reread->size() == kept.size(), "the accounts read are written and read back whole");
    int index = 0;
    for (const AccountInfo& account : kept)
        FUZZ_PROMISE(fuzz::sameAccount(reread->at(index++), account), "an account written and read back is unchanged");
    return 0;
}
