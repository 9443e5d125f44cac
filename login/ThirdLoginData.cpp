/*
 * Decodes an outside account in steps: hexadecimal digits become cipher bytes, DES decryption
 * turns those into JSON text, and readAccountRecord checks the parsed object. A step that fails
 * ends the decoding with false, and out is written only after the last check has passed.
 */
#include "ThirdLoginData.h"

#include "AccountsFile.h"
#include "QuorvelSettings.h"
#include "SecurityUtil.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> hexToBytes(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Both digits are 0 to 15, so the sum fits one byte: "4f" gives 4 * 16 + 15 = 79.
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

bool decodeThirdLoginData(const char* payload, AccountInfo& out)
{
    // A null payload goes the way of one without digits: no bytes, refused below.
    const std::optional<std::string> cipher = hexToBytes(payload ? payload : "");
    // Bytes past the last whole block would decrypt as a block of their own.
    if (!cipher || cipher->empty() || cipher->size() % 8 != 0)
        return false;
    const std::string plain = SecurityUtil::DesDecrypt(*cipher, quorvel::settings::text("thirdLoginDataKey"));

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(plain), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() || !readAccountRecord(document.object()))
        return false;
    out.fromJson(document.object());
    return true;
}
