/*
 * Tests the byte-entropy helper, the six-decimal formatter, and the two section walks `entropy`
 * and `entropy2`. The walks run on two kinds of input: copies of the ordinal-only fixture whose
 * section table is rebuilt from a list of `Sec`, and the unmodified real fixtures. For each input
 * the tests check the stats string, the summary string, the status, the value and sign of
 * `minTerm`, and the marker flag the walk leaves on the analysis. A file the reader refuses must
 * give `entropy2`'s error triple, and `entropy` must give an empty result plus exactly one printed
 * line.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>

#include "xk/pe_fixture.hpp"
#include "xk/pe_inspectors.hpp"

namespace {

using pe_test::PeBytes;
using pe_test::TempFile;

// Worked example for {0,0,1,2}: the probabilities are 1/2, 1/4 and 1/4, so the entropy is 0.5·1 +
// 0.25·2 + 0.25·2 = 1.5 bits. All 256 values once each give 8 bits, while an empty input or a
// single repeated value gives 0.
TEST(CalcEntropy, BitsPerByte) {
    std::vector<uint8_t> all(256);
    std::iota(all.begin(), all.end(), 0);
    struct Case {
        std::vector<uint8_t> bytes;
        double bits;
    } cases[] = {
        {{}, 0.0},
        {std::vector<uint8_t>(1000, 0x41), 0.0},
        {all, 8.0},
        {{0, 0, 1, 2}, 1.5},
    };
    // The size is streamed so that a failing case can be told apart in the output.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(xk::calcEntropy(c.bytes), c.bits) << c.bytes.size();

    // The whole fixture, against pefile's reading of the same bytes.
    const auto file = pe_test::readBytes(pe_test::fixturePath("pe32-all-keys.exe"));
    EXPECT_NEAR(xk::calcEntropy(file), 5.922423929579745, 1e-12);
}

// Negative zero keeps its minus sign and NaN prints as the bare word "NaN", so these strings can
// show up inside the section summaries below.
TEST(SixDecimals, SignedZeroAndNaN) {
    EXPECT_EQ(xk::sixDecimals(0.5), "0.500000");
    EXPECT_EQ(xk::sixDecimals(-0.0), "-0.000000");
    EXPECT_EQ(xk::sixDecimals(-1.25), "-1.250000");
    EXPECT_EQ(xk::sixDecimals(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

// A section of a patched file: its name and raw bytes, or raw data that
// can't be read.
struct Sec {
    std::string name;
    std::vector<uint8_t> raw;
    // `PointerZero` and `PastEnd` are applied after `setRaw`, because `setRaw` itself writes both
    // `PointerToRawData` and `SizeOfRawData`.
    enum { Bytes, PointerZero, PastEnd } kind = Bytes;
};

// The ordinal-only fixture with its section table replaced by secs.
std::vector<uint8_t> withSections(const std::vector<Sec>& secs) {
    // `pe.b.size()` is read before `setRaw` grows the buffer, so each section's bytes are appended
    // after the previous ones and never overlap.
    PeBytes pe("pe32-ordinal-only.exe");
    pe.setNumberOfSections(static_cast<uint16_t>(secs.size()));
    for (size_t i = 0; i < secs.size(); ++i) {
        pe.setName(i, secs[i].name);
        pe.setRaw(i, pe.b.size(), secs[i].raw);
        if (secs[i].kind == Sec::PointerZero) pe.set32(pe.section(i) + PeBytes::kPointerToRawData, 0);
        // 0x10000 is far more than the 4 appended bytes, so the raw range runs past the end of the
        // file.
        if (secs[i].kind == Sec::PastEnd) pe.set32(pe.section(i) + PeBytes::kSizeOfRawData, 0x10000);
    }
    return pe.b;
}

// Letters swap case and every other byte is left as it is.
std::string flippedCase(std::string s) {
    for (char& c : s) c = std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c))
                                                                     : static_cast<char>(std::tolower(c));
    return s;
}

TEST(SectionEntropy, Walks) {
    const std::vector<uint8_t> quarter = {0, 0, 1, 2}, same(4, 0x41), fives(4, 5);
    const std::string marker = SORVANE_MARKER;
    // Expected values from a separate implementation of both walks.
    struct Case {
        const char* what;
        std::vector<Sec> secs;
        const char* stats;    // entropy
        const char* summary;  // entropy2
        int status;
        // `minTerm` starts at 0.1 in most cases; the one-value case expects -0.0.
        double minTerm;
        bool marker;
    } cases[] = {
        {"no sections", {}, "NaN|0.000000|0.0|0.0", "NaN|0.000000|0.0|0.0", 2, 0.1, false},
        {"one section", {{".text", quarter}}, "0.500000|0.500000|0.0|0.0", "0.500000|0.500000|0.500000|0.500000", 2,
         0.1, false},
        {"one resource section", {{".rsrc", quarter}}, "0.500000|0.500000|0.500000|0.500000",
         "0.500000|0.500000|0.500000|0.500000", 2, 0.1, false},
        {"one byte value", {{".text", same}}, "0.000000|-0.000000|0.0|0.0", "0.000000|-0.000000|-0.000000|-0.000000",
         2, -0.0, false},
        {"only the marker section", {{marker, quarter}}, "0.500000|0.500000|0.0|0.0", "0.500000|0.500000|0.0|0.0", 2,
         0.1, true},
        {"marker inside a longer name", {{"." + marker + "x", same}, {".text", quarter}}, "0.437500|0.500000|0.0|0.0",
         "0.479574|0.528321|0.375000|0.500000", 2, 0.1, true},
        {"empty name", {{"", quarter}, {".text", same}}, "0.437500|0.500000|0.0|0.0",
         "0.437500|0.500000|0.430827|0.528321", 5, 0.1, false},
        {".rsrc twice: the last one's pair", {{".rsrc", quarter}, {".rsrc", fives}},
         "0.437500|0.500000|0.430827|0.528321", "0.437500|0.500000|0.430827|0.528321", 2, 0.1, false},
        {"no resource section by another case or name", {{".RSRC", quarter}, {".rsrc2", fives}},
         "0.437500|0.500000|0.0|0.0", "0.437500|0.500000|0.430827|0.528321", 2, 0.1, false},
        {"PointerToRawData 0", {{".text", quarter, Sec::PointerZero}}, "NaN|0.000000|0.0|0.0",
         "NaN|0.000000|0.100000|0.000000", 2, 0.1, false},
        {"raw data past the end", {{".rsrc", quarter, Sec::PastEnd}}, "NaN|0.000000|0.000000|0.000000",
         "NaN|0.000000|0.100000|0.000000", 2, 0.1, false},
    };
    // A fresh `Inspected` per case means `markerSectionFound` reflects only that case's file.
    for (const auto& c : cases) {
        pe_test::Inspected in(withSections(c.secs));
        EXPECT_EQ(xk::entropy(in.a()), c.stats) << c.what;
        const auto r = xk::entropy2(in.a());
        EXPECT_EQ(r.summary, c.summary) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.minTerm, c.minTerm) << c.what;
        // `EXPECT_EQ` treats 0.0 and -0.0 as equal, so the sign is checked separately.
        EXPECT_EQ(std::signbit(r.minTerm), std::signbit(c.minTerm)) << c.what;
        EXPECT_EQ(in.a().markerSectionFound, c.marker) << c.what;
    }

    // The marker in another letter case marks nothing.
    if (flippedCase(marker) != marker) {
        pe_test::Inspected in(withSections({{"." + flippedCase(marker) + "x", same}, {".text", quarter}}));
        const auto r = xk::entropy2(in.a());
        EXPECT_FALSE(in.a().markerSectionFound);
        // With the flipped name, the section no longer counts as the marker, so its zero-entropy
        // bytes enter the last two summary fields.
        EXPECT_EQ(r.summary, "0.437500|0.500000|0.298747|0.430827");
        EXPECT_TRUE(std::signbit(r.minTerm));
    }
}

// Every real fixture must give status 2 and no marker section.
TEST(SectionEntropy, RealFiles) {
    // Values from pefile's section table and a separate implementation.
    struct Case {
        const char* fixture;
        const char* stats;
        const char* summary;
        double minTerm;
    } cases[] = {
        {"pe32-all-keys.exe", "0.023115|0.509054|0.001246|0.500297", "0.023362|0.502385|0.001226|0.501370",
         0.00047805895676110682},
        {"pe64-few-keys.exe", "0.022571|0.517485|0.001041|0.513372", "0.022646|0.515989|0.001035|0.514718",
         0.0010351180875418156},
        {"dll64-no-rsrc.dll", "0.018861|0.513527|0.0|0.0", "0.018861|0.513527|0.000655|0.516646",
         0.0006552627523029659},
    };
    for (const auto& c : cases) {
        pe_test::Inspected in(pe_test::fixturePath(c.fixture));
        EXPECT_EQ(xk::entropy(in.a()), c.stats) << c.fixture;
        const auto r = xk::entropy2(in.a());
        EXPECT_EQ(r.summary, c.summary) << c.fixture;
        EXPECT_EQ(r.status, 2) << c.fixture;
        // `minTerm` comes from a separate implementation, so it is compared within 1e-15 rather
        // than exactly.
        EXPECT_NEAR(r.minTerm, c.minTerm, 1e-15) << c.fixture;
        EXPECT_FALSE(in.a().markerSectionFound) << c.fixture;
    }
}

TEST(SectionEntropy, RefusedFiles) {
    // 200 bytes of 'M' form no readable PE image.
    pe_test::Inspected refused(std::vector<uint8_t>(200, 'M'));
    const auto r = xk::entropy2(refused.a());
    EXPECT_EQ(r.summary, "error");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.minTerm, 0.1);
    EXPECT_FALSE(refused.a().markerSectionFound);

    std::string stats = "unset";
    // On refusal, `entropy` returns an empty string, and the lambda's assignment replaces "unset"
    // to prove that the call ran.
    const std::string out = pe_test::capturedStdout([&] { stats = xk::entropy(refused.a()); });
    EXPECT_EQ(stats, "");
    // Exactly one line, beginning "entropy  " and ending with a newline, is printed.
    EXPECT_EQ(out.rfind("entropy  ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
