// The outside-account login payload handed over as "data=<payload>":
// hexadecimal text of a DES cipher of one account's JSON object. Read whole
// or refused, a refusal leaving the record as it was; an accepted record
// holds the object's values unchanged and, written the way the outside
// login page writes it, reads the same.
//
// The first byte picks the layer: even, the rest is the payload as handed
// over; odd, the rest is the plain text, encrypted and written in
// hexadecimal here, so that the fuzzer reaches the JSON behind the cipher.

#include "AccountChecks.h"
#include "FuzzPromise.h"
#include "QuorvelSettings.h"
#include "SecurityUtil.h"
#include "ThirdLoginData.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

namespace {

std::string payloadOf(const std::string& plain)
{
    const std::string cipher = SecurityUtil::DesEncrypt(plain, quorvel::settings::text("thirdLoginDataKey"));
    return QByteArray::fromStdString(cipher).toHex().toStdString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string payload = (data[0] & 1) ? payloadOf(rest) : rest;

    AccountInfo before;
    before.AccountType = 99;
    before.Username = "before";
    AccountInfo account = before;
    if (!decodeThirdLoginData(payload.c_str(), account)) {
        FUZZ_PROMISE(fuzz::sameAccount(account, before), "a refused payload leaves the record as it was");
        return 0;
    }
    const std::optional<std::string> cipher = hexToBytes(payload);
    FUZZ_PROMISE(cipher && !cipher->empty() && cipher->size() % 8 == 0,
                 "an accepted payload is whole DES blocks in hexadecimal");
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(
        SecurityUtil::DesDecrypt(*cipher, quorvel::settings::text("thirdLoginDataKey"))));
    FUZZ_PROMISE(document.isObject() && fuzz::holdsItsObject(account, document.object()),
                 "the record holds each value of the payload's object unchanged");
    FUZZ_PROMISE(fuzz::hasWrittenTexts(account), "every text read is one the writer writes unchanged");

    QJsonObject object;
    account.toJson(object);
    AccountInfo reread;
    FUZZ_PROMISE(decodeThirdLoginData(payloadOf(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString()).c_str(),
                                      reread) &&
                     fuzz::sameAccount(reread, account),
                 "the record written as the outside login page writes it reads the same");
    return 0;
}
