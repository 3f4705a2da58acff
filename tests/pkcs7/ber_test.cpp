#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pkcs7/limits.hpp"
#include "pkcs7/pkcs7.hpp"

namespace {

using pkcs7::Bytes;

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

struct BerCase {
    const char* input;
    const char* output;  // empty when the input fails
    const char* error;
};

TEST(Ber2Der, ExamplesAndErrors) {
    const BerCase cases[] = {
        {"30 80 02 01 05 00 00", "30 03 02 01 05", ""},
        {"04 81 03 41 42 43", "04 03 41 42 43", ""},
        {"24 80 04 02 AB CD 00 00", "24 04 04 02 AB CD", ""},
        // The first two zero bytes are read as a child.
        {"30 80 00 00 00 00", "30 02 00 00", ""},
        {"02 01 05 FF FF", "02 01 05", ""},
        // A multi-byte tag is copied as read.
        {"1F 81 01 81 02 AA BB", "1F 81 01 02 AA BB", ""},
        {"30 00", "30 00", ""},
        // Non-minimal long forms are accepted and written short.
        {"04 82 00 01 41", "", "ber2der: BER tag length has leading zero"},
        {"30 83 00 00 00", "", "ber2der: BER tag length has leading zero"},
        {"30 80 00 00", "", "ber2der: Invalid BER format"},
        {"04 81 00", "", "ber2der: BER tag length has leading zero"},
        {"04 84 80 00 00 00", "", "ber2der: BER tag length is negative"},
        {"04 85 00 00 00 00 01", "", "ber2der: BER tag length too long"},
        {"04 05 41 42", "", "ber2der: BER tag length is more than available data"},
        {"04 84 7F FF FF FF 00", "", "ber2der: BER tag length is more than available data"},
        {"04 80", "", "ber2der: Indefinite form tag must have constructed encoding"},
        {"", "", "ber2der: input ber is empty"},
        // Indefinite content whose end marker never comes.
        {"30 80 02 01 05", "", "ber2der: Invalid BER format"},
        {"30 80 02 01 05 02", "", ""},
        {"1F 81", "", ""},
        {"04", "", ""},
    };
    for (const BerCase& c : cases) {
        SCOPED_TRACE(c.input);
        const auto got = pkcs7::ber2der(hex(c.input));
        if (std::string(c.output).empty()) {
            ASSERT_FALSE(got.ok());
            if (std::string(c.error).size() > 0) {
                EXPECT_EQ(got.error(), c.error);
            }
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, hex(c.output));
        }
    }
}

TEST(Ber2Der, NonMinimalShortLengthIsAcceptedAndLongFormsAreMinimal) {
    EXPECT_EQ(*pkcs7::ber2der(hex("04 81 01 41")), hex("04 01 41"));

    Bytes in200 = hex("04 81 C8");
    in200.resize(3 + 200, 0x41);
    const auto out200 = pkcs7::ber2der(in200);
    ASSERT_TRUE(out200.ok());
    EXPECT_EQ(Bytes(out200->begin(), out200->begin() + 3), hex("04 81 C8"));

    Bytes in300 = hex("04 84 00 00 01 2C");  // leading zero: refused
    EXPECT_FALSE(pkcs7::ber2der(in300).ok());
    in300 = hex("04 82 01 2C");
    in300.resize(4 + 300, 0x41);
    const auto out300 = pkcs7::ber2der(in300);
    ASSERT_TRUE(out300.ok());
    EXPECT_EQ(Bytes(out300->begin(), out300->begin() + 4), hex("04 82 01 2C"));
    EXPECT_EQ(out300->size(), in300.size());
}

TEST(Ber2Der, IndefiniteContentsGetTheirMeasuredLength) {
    // 300 content bytes inside an indefinite sequence: the length becomes
    // 82 01 30 (a 4-byte child header and 300 bytes).
    Bytes in = hex("30 80 04 82 01 2C");
    in.resize(in.size() + 300, 0x42);
    in.push_back(0);
    in.push_back(0);
    const auto out = pkcs7::ber2der(in);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(Bytes(out->begin(), out->begin() + 4), hex("30 82 01 30"));
    EXPECT_EQ(out->size(), 4u + 304u);
}

TEST(Ber2Der, ChildRunningPastItsParentKeepsTheParentsEnd) {
    // The parent claims 2 content bytes, its child takes 4; the parent ends
    // at its own end (offset 4), so the outer object reads on from there and
    // the parent's output length is its child's size.
    const Bytes input = hex("30 02 04 02 41 42");  // the tree points into it
    const auto got = pkcs7::readObject(input, 0);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->next, 4u);
    Bytes out;
    got->object->EncodeTo(out);
    EXPECT_EQ(out, hex("30 04 04 02 41 42"));
}

TEST(Ber2Der, LengthHelpers) {
    EXPECT_EQ(pkcs7::lengthLength(0), 1);
    EXPECT_EQ(pkcs7::lengthLength(255), 1);
    EXPECT_EQ(pkcs7::lengthLength(256), 2);
    EXPECT_EQ(pkcs7::lengthLength(65535), 2);
    EXPECT_EQ(pkcs7::lengthLength(65536), 3);
    EXPECT_EQ(pkcs7::lengthLength(0x7FFFFFFF), 4);
    Bytes out;
    pkcs7::encodeLength(out, 0x7F);
    pkcs7::encodeLength(out, 0x80);
    pkcs7::encodeLength(out, 0x12345);
    EXPECT_EQ(out, hex("7F 81 80 83 01 23 45"));
    out.clear();
    pkcs7::marshalLongLength(out, 0x0102);
    EXPECT_EQ(out, hex("01 02"));
}

TEST(Ber2Der, IndefiniteTermination) {
    EXPECT_TRUE(*pkcs7::isIndefiniteTermination(hex("01 00 00"), 1));
    EXPECT_FALSE(*pkcs7::isIndefiniteTermination(hex("00 01"), 0));
    EXPECT_EQ(pkcs7::isIndefiniteTermination(hex("00 00"), 1).error(), "ber2der: Invalid BER format");
    EXPECT_FALSE(pkcs7::isIndefiniteTermination(hex("00 00"), 3).ok());
}

// Hostile shapes fail cleanly: deep nesting within the bound works, beyond
// it fails; re-read bytes cannot multiply the work.
TEST(Ber2Der, BoundsOnHostileInput) {
    const auto nested = [](int depth) {
        Bytes b;
        for (int i = 0; i < depth; ++i) {
            b.push_back(0x30);
            b.push_back(0x80);
        }
        b.push_back(0x05);
        b.push_back(0x00);
        for (int i = 0; i < depth; ++i) {
            b.push_back(0);
            b.push_back(0);
        }
        return b;
    };
    EXPECT_TRUE(pkcs7::ber2der(nested(pkcs7::limits::kMaxBerDepth)).ok());
    EXPECT_FALSE(pkcs7::ber2der(nested(pkcs7::limits::kMaxBerDepth + 1)).ok());
    EXPECT_FALSE(pkcs7::ber2der(nested(100000)).ok());

    // A chain of sequences of length 2 whose only child runs past the
    // parent's end: the outer sequence reads on inside the chain, so every
    // other link is read again, and the objects read grow with the square of
    // the chain's length.
    Bytes chain;
    const int links = 100;
    for (int i = 0; i < links; ++i) chain.insert(chain.end(), {0x30, 0x02});
    chain.insert(chain.end(), {0x05, 0x00});
    Bytes outer = {0x30, 0x81, static_cast<uint8_t>(chain.size())};
    outer.insert(outer.end(), chain.begin(), chain.end());
    EXPECT_EQ(pkcs7::ber2der(outer).error(), "ber2der: input reads too many objects");
    // The chain alone reads each link once.
    EXPECT_TRUE(pkcs7::ber2der(chain).ok());

    // A flat run of objects: the sequence itself and its children count.
    const auto nulls = [](uint64_t count) {
        const uint64_t len = 2 * count;
        Bytes b = {0x30, 0x83, static_cast<uint8_t>(len >> 16), static_cast<uint8_t>(len >> 8),
                   static_cast<uint8_t>(len)};
        for (uint64_t i = 0; i < count; ++i) b.insert(b.end(), {0x05, 0x00});
        return b;
    };
    EXPECT_TRUE(pkcs7::ber2der(nulls(pkcs7::limits::kMaxBerObjects - 1)).ok());
    EXPECT_EQ(pkcs7::ber2der(nulls(pkcs7::limits::kMaxBerObjects)).error(), "ber2der: input reads too many objects");

    // An over-long multi-byte tag.
    EXPECT_FALSE(pkcs7::ber2der(hex("1F FF FF FF FF FF FF 01 00")).ok());
}

}  // namespace
