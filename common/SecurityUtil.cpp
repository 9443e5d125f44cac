/*
 * Encrypts and decrypts byte strings with DES, one independent 8-byte block at a time, and
 * computes MD5 digests. DesKey holds the expanded key for both directions. The two DesDecrypt
 * overloads share decryptInto and differ only in who owns the result.
 */
#include "SecurityUtil.h"

// The single-block DES routines are what the file formats need; OpenSSL 3
// keeps them but marks them deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kBlock = 8;

class DesKey {
public:
    explicit DesKey(const std::string& key)
    {
        DES_cblock block = {};
        // A shorter key is filled up with zero bytes; bytes after the eighth are ignored.
        std::memcpy(block, key.data(), std::min(key.size(), kBlock));
        // No parity or weak-key check: every key is accepted, the empty key
        // being the all-zero key.
        DES_set_key_unchecked(&block, &schedule_);
    }

    void apply(const unsigned char* in, unsigned char* out, int direction) const
    {
        // The local copies give OpenSSL its block type and let in and out be the same buffer.
        DES_cblock input;
        DES_cblock output;
        std::memcpy(input, in, kBlock);
        DES_ecb_encrypt(&input, &output, const_cast<DES_key_schedule*>(&schedule_), direction);
        std::memcpy(out, output, kBlock);
    }

private:
    DES_key_schedule schedule_;
};

// Decrypts data by the library's rules into out (at least data.size() bytes)
// and returns how many bytes were written.
size_t decryptInto(const std::string& data, const std::string& key, unsigned char* out)
{
    const DesKey des(key);
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const size_t wholeBlocks = data.size() / kBlock;
    size_t written = 0;

    for (size_t i = 0; i < wholeBlocks; ++i) {
        unsigned char plain[kBlock];
        des.apply(in + i * kBlock, plain, DES_DECRYPT);
        size_t keep = kBlock;
        if (i + 1 == wholeBlocks) {
            const unsigned char pad = plain[kBlock - 1];
            // The last whole block gives its padding length in its final byte: 3 keeps 5 bytes, 8
            // keeps none. A value above 8 is no padding length, so the block stays whole. The
            // other padding bytes aren't compared.
            if (pad <= kBlock)
                keep = kBlock - pad;
        }
        std::memcpy(out + written, plain, keep);
        written += keep;
    }

    const size_t rest = data.size() % kBlock;
    // Bytes after the last whole block are zero-filled, decrypted as a block and cut back to their
    // own count. With 11 bytes of input, 3 go through here, so the output never outgrows the
    // input.
    if (rest) {
        unsigned char block[kBlock] = {};
        std::memcpy(block, in + wholeBlocks * kBlock, rest);
        unsigned char plain[kBlock];
        des.apply(block, plain, DES_DECRYPT);
        std::memcpy(out + written, plain, rest);
        written += rest;
    }
    return written;
}

} // namespace

std::string SecurityUtil::DesEncrypt(const std::string& data, const std::string& key)
{
    const DesKey des(key);
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const size_t wholeBlocks = data.size() / kBlock;
    // There is always one block beyond the whole ones, so 5 bytes become 8 and 8 become 16.
    std::string cipher((wholeBlocks + 1) * kBlock, '\0');
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());

    for (size_t i = 0; i < wholeBlocks; ++i)
        des.apply(in + i * kBlock, out + i * kBlock, DES_ENCRYPT);

    const size_t rest = data.size() % kBlock;
    unsigned char last[kBlock];
    // The block is filled with the padding length first, then the remaining data goes over its
    // start: 5 bytes are followed by three bytes of 3.
    std::memset(last, static_cast<int>(kBlock - rest), kBlock);
    std::memcpy(last, in + wholeBlocks * kBlock, rest);
    des.apply(last, out + wholeBlocks * kBlock, DES_ENCRYPT);
    return cipher;
}

std::string SecurityUtil::DesDecrypt(const std::string& data, const std::string& key)
{
    std::string plain(data.size(), '\0');
    plain.resize(decryptInto(data, key, reinterpret_cast<unsigned char*>(plain.data())));
    return plain;
}

// The caller owns the new buffer and releases it with ::operator delete. The previous value of out
// is overwritten without being freed. The length isn't returned, so plaintext with zero bytes
// inside looks shorter when read as a C string.
void SecurityUtil::DesDecrypt(const std::string& data, char*& out, const std::string& key)
{
    char* buffer = static_cast<char*>(::operator new(data.size() + 1));
    const size_t written = decryptInto(data, key, reinterpret_cast<unsigned char*>(buffer));
    buffer[written] = '\0';
    out = buffer;
}

// Writes the raw 16-byte digest, not hexadecimal text, so out needs room for 16 bytes.
void SecurityUtil::MD5Encrypt(const std::string& text, unsigned char* out)
{
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, text.data(), text.size());
    MD5_Final(out, &context);
}
