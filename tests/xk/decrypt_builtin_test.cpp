// What the build enciphers from data/ is what the engine and the rule scan
// decrypt.

#include <gtest/gtest.h>

#include <string>

#include "xk/decrypt.hpp"
#include "xk/file_text.hpp"
#include "xky/rule_data.hpp"
#include "xky/xky.hpp"

namespace {

std::string dataFile(const std::string& name) {
    return xktest::fileText(std::string(SORVANE_FIXTURES) + "/../../data/" + name);
}

void expectUrlSafeUnpadded(std::string_view text) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string_view::npos);
}

TEST(BuiltinData, PackerDatabaseDecryptsToTheZlibStreamOfItsSource) {
    expectUrlSafeUnpadded(xk::packerDatabase);
    const xk::Decoded plain = xk::decrypt(xk::dataKey, xk::packerDatabase);
    ASSERT_EQ(plain.error, "");
    const codec::Inflated inflated = codec::inflate(plain.bytes, codec::Wrapper::Zlib);
    EXPECT_EQ(inflated.error, "");
    const std::string source = dataFile("packers.txt");
    ASSERT_FALSE(source.empty());
    EXPECT_TRUE(inflated.bytes == source);
}

TEST(BuiltinData, RuleTextDecryptsToTheGzipOfItsSource) {
    expectUrlSafeUnpadded(xky::ruleText);
    ASSERT_EQ(xky::ruleKey.size(), 32u);
    const std::string source = dataFile("rules.yar");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(xky::builtinRuleSource(), source);
}

}  // namespace
