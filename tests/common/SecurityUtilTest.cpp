/*
 * Pins the byte-level behaviour of SecurityUtil's DES and MD5 functions. Expected DES values come
 * from rawBlock, which runs single blocks through OpenSSL directly, so an error shared by
 * DesEncrypt and DesDecrypt can't cancel out in a round trip. Known vectors come first, then
 * padding, key length, ciphers of uneven length and the form of DesDecrypt that hands back a
 * buffer. Each test that takes such a buffer releases it itself with ::operator delete.
 */
#include "SecurityUtil.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a byte such as 0x85 could be negative as a plain char and index before the
    // digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// One raw DES block, independent of the library's own block handling.
std::string rawBlock(const std::string& block, const std::string& key8, int direction)
{
    DES_cblock keyBlock;
    // Copies eight bytes whatever the string's size, so key8, like block below, must hold at least
    // eight.
    std::memcpy(keyBlock, key8.data(), 8);
    DES_key_schedule schedule;
    // The unchecked call takes keys without odd parity, which text keys seldom have; the checked
    // one would refuse them.
    DES_set_key_unchecked(&keyBlock, &schedule);
    DES_cblock in;
    DES_cblock out;
    std::memcpy(in, block.data(), 8);
    DES_ecb_encrypt(&in, &out, &schedule, direction);
    return std::string(reinterpret_cast<char*>(out), 8);
}

std::string md5(const std::string& text)
{
    unsigned char digest[16];
    SecurityUtil::MD5Encrypt(text, digest);
    return hex(std::string(reinterpret_cast<char*>(digest), 16));
}

// Exactly eight bytes, so rawBlock can use it as it stands and DesEncrypt has nothing to cut or
// fill.
const std::string kKey = "Lr7&tN2w";

} // namespace

TEST(SecurityUtil, KnownDesVector)
{
    // FIPS 81 / classic test vector: key 133457799BBCDFF1, plain 0123456789ABCDEF.
    const std::string key = bytes({0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1});
    const std::string plain = bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef});
    const std::string cipher = SecurityUtil::DesEncrypt(plain, key);
    ASSERT_EQ(cipher.size(), 16u);
    EXPECT_EQ(hex(cipher.substr(0, 8)), "85e813540f0ab405");
    // A plain text of whole blocks still gains a block of eight 0x08 bytes. It equals that block
    // encrypted alone, so blocks aren't chained.
    EXPECT_EQ(cipher.substr(8), rawBlock(std::string(8, '\x08'), key, DES_ENCRYPT));
}

TEST(SecurityUtil, EncryptedLengthAndRoundTrip)
{
    // The size is (length / 8 + 1) * 8: 7 bytes give 8, 8 give 16, and the mixed text's 60 UTF-8
    // bytes give 64.
    const struct {
        std::string plain;
        size_t cipherSize;
    } cases[] = {
        {"", 8},
        {"1234567", 8},
        {"12345678", 16},
        {"123456789", 16},
        {std::string("a\0b\0c", 5), 8},
        {"主播的账号 with mixed text and a longer tail 1234567890", 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.plain));
        const std::string cipher = SecurityUtil::DesEncrypt(c.plain, kKey);
        EXPECT_EQ(cipher.size(), c.cipherSize);
        EXPECT_EQ(SecurityUtil::DesDecrypt(cipher, kKey), c.plain);
    }
}

TEST(SecurityUtil, EmptyInputPadsToOneFullBlock)
{
    const std::string cipher = SecurityUtil::DesEncrypt("", kKey);
    EXPECT_EQ(cipher, rawBlock(std::string(8, '\x08'), kKey, DES_ENCRYPT));
    EXPECT_EQ(SecurityUtil::DesDecrypt(cipher, kKey), "");
    EXPECT_EQ(SecurityUtil::DesDecrypt("", kKey), "");

    char* buffer = nullptr;
    // Even an empty result comes back as an allocated, zero-terminated buffer.
    SecurityUtil::DesDecrypt(cipher, buffer, kKey);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer[0], '\0');
    ::operator delete(buffer);
}

TEST(SecurityUtil, KeyPreparation)
{
    const std::string plain = "same plain text";
    const auto encrypt = [&](const std::string& key) { return SecurityUtil::DesEncrypt(plain, key); };

    // Only the first eight bytes of a key count; the next two checks show shorter keys filled up
    // with zero bytes.
    EXPECT_EQ(encrypt("12345678-long-tail"), encrypt("12345678-other"));
    EXPECT_EQ(encrypt("abc"), encrypt(std::string("abc\0\0\0\0\0", 8)));
    EXPECT_EQ(encrypt(""), encrypt(std::string(8, '\0')));
    // DES ignores the lowest bit of each key byte, so the keys must differ elsewhere: 'c' is 0x63
    // and 'd' is 0x64, while 'b' and 'c' would give the same cipher.
    EXPECT_NE(encrypt("abc"), encrypt("abd"));
}

TEST(SecurityUtil, PaddingRuleOfTheLastBlock)
{
    // The last decrypted byte decides how much of the last block is kept.
    const struct {
        int lastByte;
        // Values 1 to 8 remove that many bytes; 0 and anything above 8 remove none. With 7, only
        // the "1" of the last block stays.
        size_t kept;
    } cases[] = {{0, 8}, {1, 7}, {7, 1}, {8, 0}, {9, 8}, {0xff, 8}};
    const std::string firstPlain = "ABCDEFGH";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastByte);
        // The bytes before the last are digits, not padding, so this also shows that they aren't
        // compared with it.
        const std::string lastPlain = std::string("1234567") + static_cast<char>(c.lastByte);
        const std::string cipher = rawBlock(firstPlain, kKey, DES_ENCRYPT) +
                                   rawBlock(lastPlain, kKey, DES_ENCRYPT);
        EXPECT_EQ(SecurityUtil::DesDecrypt(cipher, kKey), firstPlain + lastPlain.substr(0, c.kept));
    }
}

TEST(SecurityUtil, TrailingPartialBlockIsDecryptedZeroFilled)
{
    const std::string first = rawBlock("12345678", kKey, DES_ENCRYPT); // last byte '8' > 8: kept whole
    const std::string tail = "wxyz";
    // Four stray bytes are filled to a block with zeros and decrypted, but only four bytes of the
    // result are kept, making 8 + 4 = 12 in all.
    const std::string expectedTail =
        rawBlock(tail + std::string(4, '\0'), kKey, DES_DECRYPT).substr(0, 4);

    const std::string plain = SecurityUtil::DesDecrypt(first + tail, kKey);
    EXPECT_EQ(plain, "12345678" + expectedTail);

    char* buffer = nullptr;
    SecurityUtil::DesDecrypt(first + tail, buffer, kKey);
    // Compared by length, since decrypted stray bytes may include a zero.
    EXPECT_EQ(std::string(buffer, plain.size()), plain);
    EXPECT_EQ(buffer[plain.size()], '\0');
    ::operator delete(buffer);
}

TEST(SecurityUtil, BufferFormKeepsZeroBytesAndEndsWithZero)
{
    // The explicit length keeps the text after the zero byte, which the constructor would
    // otherwise drop.
    const std::string plain("with\0zero", 9);
    const std::string cipher = SecurityUtil::DesEncrypt(plain, kKey);
    char* buffer = nullptr;
    SecurityUtil::DesDecrypt(cipher, buffer, kKey);
    EXPECT_EQ(std::string(buffer, 9), plain);
    EXPECT_EQ(buffer[9], '\0');
    EXPECT_STREQ(buffer, "with"); // a text reader stops at the first zero byte
    ::operator delete(buffer);
}

TEST(SecurityUtil, Md5KnownDigests)
{
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        // A zero byte is part of the input, not its end.
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
    };
    for (const auto& given : cases)
        EXPECT_EQ(md5(given.input), given.digest) << given.input.size() << " bytes";
    EXPECT_NE(md5(std::string("a\0b", 3)), md5("a"));
}
