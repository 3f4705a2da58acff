// The build's enciphering tool, run on data of the test's own: each recipe
// decrypts and unpacks to the input through the engine's routines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "xk/decrypt.hpp"
#include "xk/file_text.hpp"
#include "xky/xky.hpp"

namespace {

namespace fs = std::filesystem;

// The tool that the build runs: built with it, or given prebuilt.
const fs::path kTool = SORVANE_ENCIPHER_FILE;

// Written into keys.txt as the data and rule keys and parsed back to bytes in the recipe test; the
// data key has 64 hex digits, 32 bytes, and the rule key 32 digits, 16 bytes.
const std::string kDataKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kRuleKeyHex = "F0E1D2C3B4A5968778695A4B3C2D1E0F";

// Binary mode leaves the bytes unchanged. The stream is a temporary, closed at the end of the
// statement, so the file is complete before the tool reads it.
void writeAll(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// The text of the char array behind the constant name: one character
// literal '\xNN' per byte between the braces.
std::string literalOf(const std::string& source, const std::string& name) {
    // Finds the generated array k_<name> and turns each '\xNN' literal between it and the next '}'
    // back into one byte from its two hex digits.
    const std::size_t at = source.find("constexpr char k_" + name + "[] = {");
    if (at == std::string::npos) {
        // An empty text has no array.
        return source.find("const std::string_view " + name + ";") != std::string::npos ? "" : "<missing>";
    }
    const std::size_t end = source.find('}', at);
    std::string text;
    // The scan stops at the first '}' after the declaration; if there is none, end is npos and the
    // scan runs to the end of the source.
    for (std::size_t q = source.find("'\\x", at); q < end; q = source.find("'\\x", q + 1)) {
        text += static_cast<char>(std::stoi(source.substr(q + 3, 2), nullptr, 16));
    }
    return text;
}

class EncipherTool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces XXXXXX in place and creates the folder, so each test gets its own
        // keys.txt and out.cpp.
        std::string pattern = (fs::temp_directory_path() / "sorvane-encipher-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        writeAll(dir_ / "keys.txt", "data=" + kDataKeyHex + "\nrule=" + kRuleKeyHex + "\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the tool; returns its exit status and leaves its output in out.cpp.
    int run(const std::string& constants) {
        // Every path is quoted in single quotes for the shell, and stderr is discarded so refusals
        // stay quiet; std::system returns the wait status, which is 0 only on success.
        const std::string command = "'" + kTool.string() + "' '" + (dir_ / "keys.txt").string() + "' '" +
                                    (dir_ / "out.cpp").string() + "' xk/decrypt.hpp xk " + constants + " 2>/dev/null";
        return std::system(command.c_str());
    }

    fs::path dir_;
};

TEST_F(EncipherTool, EveryRecipeComesBackThroughTheReaders) {
    // 48 bytes: a whole number of blocks still gets a full block of padding.
    const std::string content = "{\"Trees\":[{\"Root\":{\"Labels\":{\"1\":3}}}]}\n12345678";
    ASSERT_EQ(content.size(), 48u);
    writeAll(dir_ / "item.txt", content);
    const std::string item = (dir_ / "item.txt").string();
    // key-bytes and key-hex name a key from keys.txt; each item gives a recipe, a key name and an
    // input file.
    ASSERT_EQ(run("key-bytes:theKey:data key-hex:theHex:rule item:asPlain:plain:data:" + item +
                  " item:asZlib:zlib:data:" + item + " item:asGzip:gzip-base64:rule:" + item),
              0);
    const std::string source = xktest::fileText(dir_ / "out.cpp");

    std::vector<std::uint8_t> dataKey;
    // Decodes the hex key two digits per byte, matching the keys the tool read.
    for (std::size_t k = 0; k < kDataKeyHex.size(); k += 2) {
        dataKey.push_back(static_cast<std::uint8_t>(std::stoul(kDataKeyHex.substr(k, 2), nullptr, 16)));
    }
    std::vector<std::uint8_t> ruleKey;
    for (std::size_t k = 0; k < kRuleKeyHex.size(); k += 2) {
        ruleKey.push_back(static_cast<std::uint8_t>(std::stoul(kRuleKeyHex.substr(k, 2), nullptr, 16)));
    }
    // key-bytes writes the key as byte numbers, here the first bytes of the data key; key-hex
    // writes the hex digits themselves as text.
    EXPECT_NE(source.find("k_theKey[] = {0x00,0x01,0x02,"), std::string::npos);
    EXPECT_EQ(literalOf(source, "theHex"), kRuleKeyHex);

    const std::string plainText = literalOf(source, "asPlain");
    EXPECT_EQ(plainText.find('='), std::string::npos);
    // 16 bytes of IV, 48 of content and a full 16-byte padding block, since 48 is already a whole
    // number of blocks.
    EXPECT_EQ(codec::base64Decode(xk::addBase64Padding(plainText), codec::Alphabet::UrlSafe).bytes.size(), 16u + 48u + 16u);
    EXPECT_EQ(xk::decrypt(dataKey, plainText).bytes, content);

    const xk::Decoded zlib = xk::decrypt(dataKey, literalOf(source, "asZlib"));
    EXPECT_EQ(codec::inflate(zlib.bytes, codec::Wrapper::Zlib).bytes, content);

    // The gzip-base64 recipe enciphers a standard-alphabet base64 text of the gzip stream under
    // the rule key, so reading it takes the rule routine, a base64 decode and a gunzip.
    const xk::Decoded gzipText = xky::decrypt(ruleKey, literalOf(source, "asGzip"));
    const codec::Decoded gzip = codec::base64Decode(gzipText.bytes, codec::Alphabet::Standard);
    EXPECT_EQ(gzip.error, "");
    EXPECT_EQ(codec::inflate(gzip.bytes, codec::Wrapper::Gzip).bytes, content);

    // Each run draws a fresh IV.
    ASSERT_EQ(run("item:asPlain:plain:data:" + item), 0);
    const std::string again = literalOf(xktest::fileText(dir_ / "out.cpp"), "asPlain");
    // The same input and key giving a different text shows the IV is not fixed; the new text must
    // still decrypt.
    EXPECT_NE(again, plainText);
    EXPECT_EQ(xk::decrypt(dataKey, again).bytes, content);
}

TEST_F(EncipherTool, RefusesWhatItCannotEncipher) {
    writeAll(dir_ / "item.txt", "x");
    const std::string item = (dir_ / "item.txt").string();
    const std::string goodKeys = xktest::fileText(dir_ / "keys.txt");
    struct Case {
        const char* what;
        std::string keys;
        std::string constants;
    };
    const std::vector<Case> cases = {
        {"no such key", goodKeys, "item:i:plain:nokey:" + item},
        {"no such recipe", goodKeys, "item:i:rot13:data:" + item},
        {"no input file", goodKeys, "item:i:plain:data:" + (dir_ / "missing.txt").string()},
        {"no constant form", goodKeys, "nonsense"},
        {"a key of 3 bytes", "data=000102\n", "item:i:plain:data:" + item},
        {"a key of odd length", "data=000102030405060708090a0b0c0d0e0f0\n", "item:i:plain:data:" + item},
        {"a key that is not hex", "data=zz0102030405060708090a0b0c0d0e0f\n", "item:i:plain:data:" + item},
    };
    // A good run first shows that the tool works, so each failure below comes from its own case.
    ASSERT_EQ(run("item:i:plain:data:" + item), 0);
    for (const Case& c : cases) {
        // keys.txt is rewritten for each case; the last one leaves bad keys behind, which TearDown
        // removes with the folder.
        writeAll(dir_ / "keys.txt", c.keys);
        EXPECT_NE(run(c.constants), 0) << c.what;
    }
}

}  // namespace
