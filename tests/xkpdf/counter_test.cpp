// The token rules of the keyword scan, checked on small inputs with known
// counts and against a plain byte-by-byte reading of the same rules.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "xkpdf/xkpdf.hpp"

namespace {

using xkpdf::Counts;
using xkpdf::keywordIndex;

std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Counts scan(std::string_view body, size_t piece = 0) {
    xkpdf::Counter c;
    if (piece == 0) {
        c.feed(bytesOf(body));
    } else {
        for (size_t i = 0; i < body.size(); i += piece) c.feed(bytesOf(body.substr(i, piece)));
    }
    return c.counts();
}

Counts countsOf(const std::map<std::string_view, int64_t>& named) {
    Counts out{};
    for (const auto& [k, v] : named) {
        const size_t i = keywordIndex(k);
        if (i == xkpdf::kKeywordCount) ADD_FAILURE() << "no keyword " << k;
        else out[i] = v;
    }
    return out;
}

// The rules read one byte at a time, with the whole token kept in a string
// and the keywords looked up in a map.
Counts reference(std::string_view body) {
    std::map<std::string, int64_t> table;
    for (const auto k : xkpdf::pdfKeywords) table[std::string(k)] = 0;
    std::string token;
    auto count = [&] {
        if (auto it = table.find(token); it != table.end()) ++it->second;
    };
    for (const char ch : body) {
        const auto c = static_cast<unsigned char>(ch);
        const bool tokenByte = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x2F && c <= 0x39);
        if (c == '/' && token.size() > 2) {
            count();
            token = "/";
        } else if (tokenByte) {
            token += ch;
        } else {
            if (token.size() > 2) count();
            token.clear();
        }
    }
    Counts out{};
    for (size_t i = 0; i < xkpdf::kKeywordCount; ++i) out[i] = table[std::string(xkpdf::pdfKeywords[i])];
    return out;
}

struct TokenCase {
    const char* name;
    std::string body;
    std::map<std::string_view, int64_t> expected;  // keywords not named count 0
};

std::vector<TokenCase> tokenCases() {
    std::string everyKeyword;
    std::map<std::string_view, int64_t> eachOnce;
    for (const auto k : xkpdf::pdfKeywords) {
        everyKeyword += std::string(k) + " ";
        eachOnce[k] = 1;
    }
    return {
        {"EveryKeywordOnce", everyKeyword, eachOnce},
        {"ObjectHeaderAndEnd", "1 0 obj\n<< >>\nendobj\n", {{"obj", 1}, {"endobj", 1}}},
        {"StreamAndEnd", "stream\r\nxyz\r\nendstream\n", {{"stream", 1}, {"endstream", 1}}},
        {"NameAfterName", "/JavaScript/OpenAction ", {{"/JavaScript", 1}, {"/OpenAction", 1}}},
        {"NameBeforeParenthesis", "/JS(app.alert(1))", {{"/JS", 1}}},
        {"SameNameRepeated", "/JS/JS/JS ", {{"/JS", 3}}},
        {"LongerNameCountsNothing", "/Pages ", {}},
        {"NameBeforeName", "/Page/Type ", {{"/Page", 1}}},
        // A slash behind a two-character token joins it: one token "/A/AA".
        {"SlashJoinsShortToken", "/A/AA ", {}},
        {"DoubleSlash", "//JS ", {}},
        {"NumberSignEscape", "/J#61vaScript /JS ", {{"/JS", 1}}},
        {"DigitsAreTokenBytes", "0obj 12endobj trailer0 ", {}},
        {"CaseSensitive", "/javascript OBJ Trailer ", {}},
        {"LastTokenNotCounted", "xref\ntrailer", {{"xref", 1}}},
        {"ZeroByteIsDelimiter", std::string("obj\0obj", 7) + " ", {{"obj", 2}}},
        {"HighBytesAreDelimiters", "\xffstream\x80/AA\xc3", {{"stream", 1}, {"/AA", 1}}},
        // Longer than any keyword but starting with the longest one.
        {"LongTokenWithKeywordPrefix", "/EmbeddedFileX /EmbeddedFile ", {{"/EmbeddedFile", 1}}},
        {"VeryLongRunThenName", std::string(100000, 'a') + "/JS ", {{"/JS", 1}}},
        {"Empty", "", {}},
    };
}

TEST(XkpdfCounter, TokenRules) {
    for (const auto& tc : tokenCases()) {
        SCOPED_TRACE(tc.name);
        const Counts want = countsOf(tc.expected);
        EXPECT_EQ(scan(tc.body), want);
        EXPECT_EQ(reference(tc.body), want);
        // Pieces cut anywhere, one byte at a time among them.
        for (const size_t piece : {1, 2, 3, 5, 13, 4096}) EXPECT_EQ(scan(tc.body, piece), want) << piece;
    }
}

TEST(XkpdfCounter, MatchesPlainReadingOnRandomText) {
    // Bytes drawn from the keywords' own letters, slashes, digits and a few
    // delimiters, so that keywords, near misses and long tokens all occur.
    const std::string alphabet = "objendstreamxrftilPagEncyptOSJvSAoFJBIG2DRMLuhmXFCs/////0189 \n#(<\xff";
    std::mt19937_64 rng(31337);
    for (int round = 0; round < 300; ++round) {
        std::string body(rng() % 5000, ' ');
        for (auto& c : body) c = alphabet[rng() % alphabet.size()];
        // Plant whole keywords, some of them fused with their neighbours.
        for (int k = 0; k < 40 && !body.empty(); ++k) {
            const auto kw = xkpdf::pdfKeywords[rng() % xkpdf::kKeywordCount];
            body.insert(rng() % body.size(), std::string(kw) + (rng() % 2 ? " " : ""));
        }
        const Counts want = reference(body);
        ASSERT_EQ(scan(body), want) << body;
        ASSERT_EQ(scan(body, 1 + rng() % 50), want) << body;
    }
}

TEST(XkpdfCounter, NewCounterStartsEmpty) {
    xkpdf::Counter first;
    first.feed(bytesOf("obj obj /JS end"));
    xkpdf::Counter second;
    second.feed(bytesOf("obj "));
    EXPECT_EQ(second.counts(), countsOf({{"obj", 1}}));
    EXPECT_EQ(first.counts(), countsOf({{"obj", 2}, {"/JS", 1}}));
}

}  // namespace
