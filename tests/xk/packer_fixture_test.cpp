// A PE file whose entry point carries the bytes of a real entry of the
// shipped packer database: the built-in search names the entry, and the
// shipped rules flag the name in the report text.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "xk/file_text.hpp"
#include "xk/packer.hpp"
#include "xk/xk.hpp"
#include "xky/xky.hpp"

namespace {

const std::string kFixture = std::string(SORVANE_FIXTURES) + "/data/packed-upx.exe";
const std::string kPacker = "[UPX v1.03 - v1.04 Modified]";

// The 100 bytes at the entry offset that the fixture script recorded, in the
// engine's "%02X " form.
std::string entrySigHex() {
    const std::string file = xktest::fileText(kFixture);
    const std::size_t offset = std::stoul(xktest::fileText(kFixture + ".offset"));
    EXPECT_LE(offset + 100, file.size());
    std::string s;
    char buf[4];
    for (std::size_t k = offset; k < offset + 100 && k < file.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(file[k]));
        s += buf;
    }
    return s;
}

TEST(PackedFixture, BuiltinDatabaseNamesThePacker) {
    const xk::PackerResult got = xk::search(entrySigHex(), false);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.line, xk::pf2("FilePacker: " + kPacker));

    // No packer match stands in a file with a section of our own.
    EXPECT_EQ(xk::search(entrySigHex(), true).status, 1);
}

TEST(PackedFixture, FileStartMatchesNoEntry) {
    std::string s;
    const std::string file = xktest::fileText(kFixture);
    char buf[4];
    for (std::size_t k = 0; k < 100; ++k) {
        std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(file[k]));
        s += buf;
    }
    const xk::PackerResult got = xk::search(s, false);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.line, xk::pf2("FilePacker: No matches found."));
}

TEST(PackedFixture, ShippedRulesFlagThePackerName) {
    xky::init();
    const xk::PackerResult packer = xk::search(entrySigHex(), false);
    const std::string head = xk::pf("Xk Report:") + xk::pf2("Name: packed-upx.exe") + xk::pf2("Majic: MZ ");
    const std::string tail = xk::pf2("Macro: 0") + xk::pf2("Moxie: 0");

    xky::CompiledRules rules(xky::builtinRuleSource);
    const xky::XkyaraResult flagged = xky::Xkyara(rules, head + packer.line + tail);
    EXPECT_EQ(flagged.count, 1);
    EXPECT_EQ(flagged.score, 2);
    EXPECT_EQ(flagged.block, "\t\"Xk Yara Scanner\": \"\",\n\t\t\"XkyFeature\":\"PackerNamed [Suspect]\",");

    const xky::XkyaraResult clean = xky::Xkyara(rules, head + xk::pf2("FilePacker: No matches found.") + tail);
    EXPECT_EQ(clean.count, 0);
    EXPECT_EQ(clean.score, -2);
}

}  // namespace
