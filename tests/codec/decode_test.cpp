#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace {

using codec::Alphabet;

TEST(Base64Decode, BothAlphabetsAndPadding) {
    struct Case {
        std::string text;
        Alphabet alphabet;
        std::string want;
        bool error;
    };
    const std::vector<Case> cases = {
        {"", Alphabet::Standard, "", false},
        {"TWFu", Alphabet::Standard, "Man", false},
        {"TWE=", Alphabet::Standard, "Ma", false},
        {"TQ==", Alphabet::UrlSafe, "M", false},
        {"+/8=", Alphabet::Standard, "\xfb\xff", false},
        {"-_8=", Alphabet::UrlSafe, "\xfb\xff", false},
        {"-_8=", Alphabet::Standard, "", true},
        {"+/8=", Alphabet::UrlSafe, "", true},
        {"TQ", Alphabet::Standard, "", true},       // padding is required
        {"T===", Alphabet::Standard, "", true},     // one character is no byte
        {"TQ=x", Alphabet::Standard, "", true},
        {"TWFu\nTWFu", Alphabet::Standard, "Man", true},
        // Whole groups before the fault are kept.
        {"TWFuTQ==TWFu", Alphabet::Standard, "Man", true},
    };
    for (const Case& c : cases) {
        const codec::Decoded got = codec::base64Decode(c.text, c.alphabet);
        EXPECT_EQ(got.bytes, c.want) << c.text;
        EXPECT_EQ(!got.error.empty(), c.error) << c.text;
    }
}

std::string deflated(const std::string& data, int windowBits, int level = 9) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Text that does not compress to nothing, so a cut stream still yields a part.
std::string sample() {
    std::string s;
    for (int k = 0; k < 20000; ++k) s += std::to_string(k * 7919 % 10007) + (k % 13 == 0 ? "\n" : " ");
    return s;
}

TEST(Inflate, WholeCutAndBrokenStreams) {
    const std::string plain = sample();
    for (const auto& [wrapper, bits] : {std::pair{codec::Wrapper::Zlib, MAX_WBITS}, std::pair{codec::Wrapper::Gzip, 16 + MAX_WBITS}}) {
        const std::string stream = deflated(plain, bits);
        const codec::Inflated whole = codec::inflate(stream, wrapper);
        EXPECT_TRUE(whole.bytes == plain);
        EXPECT_TRUE(whole.headerRead);
        EXPECT_EQ(whole.error, "");

        // A stream that breaks off gives what was inflated before the break.
        const codec::Inflated cut = codec::inflate(stream.substr(0, stream.size() / 2), wrapper);
        EXPECT_TRUE(cut.headerRead);
        EXPECT_NE(cut.error, "");
        EXPECT_FALSE(cut.bytes.empty());
        EXPECT_TRUE(plain.compare(0, cut.bytes.size(), cut.bytes) == 0);

        const codec::Inflated headerOnly = codec::inflate(stream.substr(0, 1), wrapper);
        EXPECT_FALSE(headerOnly.headerRead);
        EXPECT_EQ(headerOnly.bytes, "");

        const codec::Inflated notAStream = codec::inflate(plain.substr(0, 100), wrapper);
        EXPECT_FALSE(notAStream.headerRead);
        EXPECT_EQ(notAStream.bytes, "");
        EXPECT_NE(notAStream.error, "");
    }
}

TEST(Inflate, GzipHeaderReadButBodyBroken) {
    std::string stream = deflated(sample(), 16 + MAX_WBITS);
    stream.resize(10);  // the fixed gzip header alone
    stream += "\xff\xff\xff\xff";
    const codec::Inflated got = codec::inflate(stream, codec::Wrapper::Gzip);
    EXPECT_TRUE(got.headerRead);
    EXPECT_NE(got.error, "");
}

TEST(Inflate, ZlibStreamWithAPresetDictionaryIsNotRead) {
    // CMF 0x78 with FDICT set and a valid check value.
    const std::string stream("\x78\xbb\x00\x00\x00\x01", 6);
    const codec::Inflated got = codec::inflate(stream, codec::Wrapper::Zlib);
    EXPECT_FALSE(got.headerRead);
    EXPECT_EQ(got.bytes, "");
}

// A small stream that expands far past its bound fails instead of growing
// without end; exactly the bound is still fine.
TEST(Inflate, OutputPastTheBoundFails) {
    const std::string zeros(1u << 20, '\0');
    for (const auto& [wrapper, bits] : {std::pair{codec::Wrapper::Zlib, MAX_WBITS}, std::pair{codec::Wrapper::Gzip, 16 + MAX_WBITS}}) {
        const std::string stream = deflated(zeros, bits);
        ASSERT_LT(stream.size(), 4096u);
        EXPECT_THROW(codec::inflate(stream, wrapper, zeros.size() - 1), codec::Failure);
        EXPECT_EQ(codec::inflate(stream, wrapper, zeros.size()).bytes.size(), zeros.size());
    }
    // The default bound holds for a stream of a thousandfold expansion.
    const std::string bomb = deflated(std::string(codec::kInflateMax + 1, 'a'), MAX_WBITS, 1);
    EXPECT_THROW(codec::inflate(bomb, codec::Wrapper::Zlib), codec::Failure);
}

}  // namespace
