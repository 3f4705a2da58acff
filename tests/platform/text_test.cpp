#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/unescape.hpp"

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

using testsupport::unescape;

TEST(EscapeName, BytesThatCouldSplitALineOrAQuotedValue) {
    struct Case {
        std::string in, out;
    } cases[] = {
        // Names that Windows allows stay as they are.
        {"Report, final [v2] {old} #1 & 50% - copy.txt", "Report, final [v2] {old} #1 & 50% - copy.txt"},
        {"d\xC3\xA9j\xC3\xA0 vu \xE2\x82\xAC \xF0\x9F\x98\x80.txt", "d\xC3\xA9j\xC3\xA0 vu \xE2\x82\xAC \xF0\x9F\x98\x80.txt"},
        {"x64/Release/a.exe", "x64/Release/a.exe"},
        // A colon needs no escape: the lines that carry a name are read whole.
        {"Algorithm::Diff.3pm.gz", "Algorithm::Diff.3pm.gz"},
        {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
        {std::string("\x00\x1F\x7F\x1B[31m", 8), "\\x00\\x1F\\x7F\\x1B[31m"},
        {"say \"hi\"", "say \\x22hi\\x22"},
        {"bad \xFF\xFE \xC3 \xED\xA0\x80 \xC0\xAF end", "bad \\xFF\\xFE \\xC3 \\xED\\xA0\\x80 \\xC0\\xAF end"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        // A backslash is escaped only where it would read as an escape.
        {"a\\b\\\\c\\x4", "a\\b\\\\c\\x4"},
        {"a\\x41 \\xfg \\xff", "a\\x5Cx41 \\xfg \\x5Cxff"},
        {"a\\\n", "a\\\\x0A"},
        // Characters that end a line or reorder the text, byte by byte; their
        // neighbours in the code chart stay.
        {"invoice\xE2\x80\xAEtxt.exe", "invoice\\xE2\\x80\\xAEtxt.exe"},
        {"c1 \xC2\x80 \xC2\x85 \xC2\x9B \xC2\x9F \xC2\xA0", "c1 \\xC2\\x80 \\xC2\\x85 \\xC2\\x9B \\xC2\\x9F \xC2\xA0"},
        {"alm \xD8\x9C \xD8\x9B", "alm \\xD8\\x9C \xD8\x9B"},
        {"marks \xE2\x80\x8D \xE2\x80\x8E \xE2\x80\x8F \xE2\x80\x90",
         "marks \xE2\x80\x8D \\xE2\\x80\\x8E \\xE2\\x80\\x8F \xE2\x80\x90"},
        {"sep \xE2\x80\xA7 \xE2\x80\xA8 \xE2\x80\xA9 \xE2\x80\xAA \xE2\x80\xAF",
         "sep \xE2\x80\xA7 \\xE2\\x80\\xA8 \\xE2\\x80\\xA9 \\xE2\\x80\\xAA \xE2\x80\xAF"},
        {"iso \xE2\x81\xA5 \xE2\x81\xA6 \xE2\x81\xA9 \xE2\x81\xAA",
         "iso \xE2\x81\xA5 \\xE2\\x81\\xA6 \\xE2\\x81\\xA9 \xE2\x81\xAA"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::escapeName(c.in), c.out) << c.in;
        EXPECT_EQ(unescape(platform::escapeName(c.in)), c.in) << c.in;
    }
}

// Whatever the bytes of a name, its escape is one line of valid UTF-8 text
// without a TAB, a double quote or a character that ends a line or reorders
// the text, and gives the name back.
TEST(EscapeName, AnyBytesComeBackFromTheEscape) {
    std::mt19937 random(20);
    // Bytes that matter weigh more than their share.
    const std::string special =
        std::string("\\x\"\n\r\t\x7F\x00\xC3\xA9\xE2\x82\xAC\xF0\x9F\xFF", 16) + "0aF9\xC2\x85\xE2\x80\xAE\x81";
    for (int round = 0; round < 20000; ++round) {
        std::string name;
        const size_t len = random() % 12;
        for (size_t i = 0; i < len; ++i)
            name += random() % 2 ? special[random() % special.size()] : static_cast<char>(random() % 256);
        const std::string escaped = platform::escapeName(name);
        ASSERT_EQ(unescape(escaped), name);
        for (size_t i = 0; i < escaped.size();) {
            const auto c = static_cast<unsigned char>(escaped[i]);
            ASSERT_FALSE(c < 0x20 || c == 0x7F || c == '"') << escaped;
            const size_t n = platform::utf8SequenceLength(escaped, i);
            ASSERT_NE(n, 0u) << escaped;
            const std::string_view ch = std::string_view(escaped).substr(i, n);
            ASSERT_FALSE(n == 2 && ch[0] == '\xC2' && static_cast<unsigned char>(ch[1]) < 0xA0) << escaped;
            ASSERT_FALSE(ch == "\xE2\x80\xAE" || ch == "\xE2\x80\xA8" || ch == "\xE2\x80\xA9") << escaped;
            i += n;
        }
    }
}

TEST(EscapeControls, OnlyControlBytes) {
    EXPECT_EQ(platform::escapeControls("1/70\tx\r\n"), "1/70\\x09x\\x0D\\x0A");
    EXPECT_EQ(platform::escapeControls(std::string("\x00\x7F", 2)), "\\x00\\x7F");
    // Values read from a file keep their quotes, backslashes and bytes.
    EXPECT_EQ(platform::escapeControls("C\\x64\\a \"b\" \xFF"), "C\\x64\\a \"b\" \xFF");
}

}  // namespace
