#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TrimUnicodeSpace, UnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {" \t a b \r\n", "a b"},
        {"\xC2\x85\xC2\xA0" "a\xE2\x80\xA8\xE3\x80\x80", "a"},  // NEL, no-break space, line separator, ideographic space
        {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // zero-width space is not white space
        {" \xA0 ", "\xA0"},             // a lone byte is no space character
        {"a\xC2", "a\xC2"},             // a cut sequence at the end stays
        {" \xE2\x80\x83 ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::trimUnicodeSpace(c.in), c.out) << c.in;
}

}  // namespace
