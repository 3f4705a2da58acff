/*
 * Checks the engine's xk::decrypt and the rule scanner's xky::decrypt on texts made by the test
 * helpers, which encipher with AES in CFB mode under a known key and IV and then encode in
 * URL-safe base64. The helpers addBase64Padding and unpad are checked on their own first. Shared
 * cases require both routines to return the same plain text. On failure both must return an empty
 * text with the same error, except that each words the length error its own way. Further tests
 * cover every AES key size and a wrong key.
 */
#include "xk/decrypt.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "codec/cipher_helpers.hpp"
#include "xky/xky.hpp"

namespace {

// An AES-128 key; TheRightKeyIsNeeded flips one bit of it to get a wrong key.
constexpr std::array<std::uint8_t, 16> kKey128 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The IV given to cfbEncrypt; the decoded text carries the IV in front of the cipher blocks, so 16
// decoded bytes are an IV with no block.
const std::string kIv = "0123456789abcdef";
const char* kUnpadError = "unpad error. This could happen when incorrect encryption key is used";
// The two routines word the length error differently, so each wording is matched exactly.
const char* kEngineLengthError = "blocksize not a multipe of decoded message length";
const char* kRuleLengthError = "blocksize must be multipe of decoded message length";

// Returns size bytes of 'p' ending in the count byte last; e.g. withLast(16, 3) is 15 'p' then
// 0x03, which unpad trims to 13 'p'.
std::string withLast(std::size_t size, unsigned char last) {
    std::string s(size, 'p');
    s.back() = static_cast<char>(last);
    return s;
}

// Padding follows from the length alone: 6 characters get two '=' and 7 get one to reach 8, and
// even 5 gets three.
TEST(AddBase64Padding, PadsToAMultipleOfFour) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"abcd", "abcd"}, {"abcdef", "abcdef=="}, {"abcdefg", "abcdefg="}, {"abcde", "abcde==="}};
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(xk::addBase64Padding(in), want) << in;
    }
}

// unpad reads the last byte as a count n and drops n bytes. A count of 0 drops nothing, and a
// count equal to the length empties the text. A count above the length gives an empty text and the
// unpad error.
TEST(Unpad, DropsAsManyBytesAsTheCountSays) {
    EXPECT_EQ(xk::unpad(std::string("abc\x02", 4)).bytes, "ab");
    EXPECT_EQ(xk::unpad(std::string("abc\x00", 4)).bytes, std::string("abc\x00", 4));
    EXPECT_EQ(xk::unpad(std::string("abc\x04", 4)).bytes, "");
    // The dropped bytes are not checked.
    EXPECT_EQ(xk::unpad(std::string("abc\x02", 4)).error, "");
    const xk::Decoded tooMany = xk::unpad(std::string("abc\x05", 4));
    EXPECT_EQ(tooMany.bytes, "");
    EXPECT_EQ(tooMany.error, kUnpadError);
}

// Both routines see the same enciphered texts; they must agree on the plain
// text and differ only in the wording of the length error.
TEST(Decrypt, PlainTextAndErrorsOfBothRoutines) {
    struct Case {
        const char* what;
        std::string plain;  // enciphered under kKey128 with kIv
        std::string want;
        std::string error;
    };
    // Each plain text is padded before enciphering; "hello" plus eleven 0x0b bytes fills one
    // 16-byte block and unpads to five bytes, while a count of 33 or 255 on 32 bytes exceeds the
    // length and fails.
    const std::vector<Case> cases = {
        {"padding of 5", "hello" + std::string(11, '\x0b'), "hello", ""},
        {"a whole block of padding", withLast(16, 16), "", ""},
        {"count byte 0 keeps every byte", withLast(16, 0), withLast(16, 0), ""},
        {"count byte 1", withLast(16, 1), std::string(15, 'p'), ""},
        {"count 32 of 32 bytes", withLast(32, 32), "", ""},
        {"count 33 of 32 bytes", withLast(32, 33), "", kUnpadError},
        {"count 255", withLast(32, 255), "", kUnpadError},
    };
    for (const Case& c : cases) {
        // Enciphers, then encodes in base64, giving the same form the embedded data has.
        const std::string text = testdata::urlBase64(testdata::cfbEncrypt(kKey128, kIv, c.plain));
        const xk::Decoded engine = xk::decrypt(kKey128, text);
        const codec::Decoded rules = xky::decrypt(kKey128, text);
        EXPECT_EQ(engine.bytes, c.want) << c.what;
        EXPECT_EQ(engine.error, c.error) << c.what;
        EXPECT_EQ(rules.bytes, engine.bytes) << c.what;
        EXPECT_EQ(rules.error, engine.error) << c.what;
    }
}

TEST(Decrypt, EveryAesKeySize) {
    for (std::size_t size : {16u, 24u, 32u}) {
        std::vector<std::uint8_t> key(size);
        // Key bytes are k*7+size, e.g. 24, 31, 38, ... for a 24-byte key, so each size gets a
        // different key.
        for (std::size_t k = 0; k < size; ++k) key[k] = static_cast<std::uint8_t>(k * 7 + size);
        // Thirty 'x' plus two 0x02 bytes fill two blocks, and unpad drops the two count bytes.
        const std::string plain = std::string(30, 'x') + "\x02\x02";
        const std::string text = testdata::urlBase64(testdata::cfbEncrypt(key, kIv, plain));
        const xk::Decoded got = xk::decrypt(key, text);
        EXPECT_EQ(got.error, "") << size;
        EXPECT_EQ(got.bytes, std::string(30, 'x')) << size;
    }
}

TEST(Decrypt, FailuresLeaveAnEmptyText) {
    const std::string good = testdata::urlBase64(testdata::cfbEncrypt(kKey128, kIv, withLast(16, 3)));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> key;
        std::string text;
        std::string engineError;  // empty: any non-empty error
        std::string ruleError;
    };
    const std::vector<std::uint8_t> key(kKey128.begin(), kKey128.end());
    // 40 and 17 decoded bytes are not whole 16-byte blocks, so each routine gives its own length
    // error. The other cases fail on an IV with no block, on bad base64 or on a key of the wrong
    // size.
    const std::vector<Case> cases = {
        {"40 decoded bytes", key, testdata::urlBase64(std::string(40, 'z')), kEngineLengthError, kRuleLengthError},
        {"17 decoded bytes", key, testdata::urlBase64(std::string(17, 'z')), kEngineLengthError, kRuleLengthError},
        {"16 decoded bytes: an IV and no block", key, testdata::urlBase64(std::string(16, 'z')), "", ""},
        {"no text at all", key, "", "", ""},
        {"one character more than a multiple of four", key, std::string(41, 'A'), "", ""},
        {"standard alphabet", key, "ab+/" + good, "", ""},
        {"padding inside", key, "ab==" + good, "", ""},
        {"key of 15 bytes", std::vector<std::uint8_t>(15, 1), good, "", ""},
        {"key of 0 bytes", {}, good, "", ""},
    };
    for (const Case& c : cases) {
        const xk::Decoded engine = xk::decrypt(c.key, c.text);
        const codec::Decoded rules = xky::decrypt(c.key, c.text);
        EXPECT_EQ(engine.bytes, "") << c.what;
        EXPECT_EQ(rules.bytes, "") << c.what;
        // An empty engineError accepts any non-empty error, but the rule routine must still give
        // the same text.
        if (c.engineError.empty()) {
            EXPECT_NE(engine.error, "") << c.what;
            EXPECT_EQ(rules.error, engine.error) << c.what;
        } else {
            EXPECT_EQ(engine.error, c.engineError) << c.what;
            EXPECT_EQ(rules.error, c.ruleError) << c.what;
        }
    }
}

TEST(Decrypt, TheRightKeyIsNeeded) {
    // Sixteen bytes of text plus a whole block of 0x10 padding.
    const std::string plain = "the packer list\n" + std::string(16, '\x10');
    const std::string text = testdata::urlBase64(testdata::cfbEncrypt(kKey128, kIv, plain));
    std::array<std::uint8_t, 16> wrong = kKey128;
    // Flips the top bit of the first key byte; the wrong key need not report an error, only must
    // not give back the plain text.
    wrong[0] ^= 0x80;
    EXPECT_EQ(xk::decrypt(kKey128, text).bytes, "the packer list\n");
    EXPECT_NE(xk::decrypt(wrong, text).bytes, "the packer list\n");
}

}  // namespace
