#pragma once

#include "CastrelCommonExport.h"

#include <string>

// Single DES (ECB, PKCS#5 padding) over byte strings, and the MD5 digest.
// Keys are the first 8 bytes of the key argument, zero-padded when shorter.
class CASTREL_COMMON_EXPORT SecurityUtil {
public:
    // 8 * (len / 8 + 1) bytes of cipher text.
    static std::string DesEncrypt(const std::string& data, const std::string& key);

    // Never fails: a wrong key gives garbage, not an error. The last whole
    // block loses 8 - v bytes when its last byte v is at most 8; bytes past
    // the last whole block are decrypted as a zero-filled block.
    static std::string DesDecrypt(const std::string& data, const std::string& key);

    // The same plain text in a new buffer of data.size() + 1 bytes ending in
    // a zero byte. The caller owns the buffer and frees it with operator delete.
    static void DesDecrypt(const std::string& data, char*& out, const std::string& key);

    // Writes the 16 digest bytes of text to out.
    static void MD5Encrypt(const std::string& text, unsigned char* out);
};
