/*
 * Tests the packer-signature search over a database given as text. The helpers turn the bytes 0 to
 * 99 into entry-point text and build databases in a fixed layout: a four-line header holding a
 * count line, then for each entry a name line, a signature line, an ep_only line and a blank line.
 * Each test checks the status, 0 for a match and 1 for none, and often the formatted line as well.
 * The cases cover which tokens decide a match, wildcards, the count line, the forms of the
 * signature line, the edges of the entry-point text, the marker flag, and line endings and line
 * lengths.
 */
#include "xk/packer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "xk/xk.hpp"

namespace {

// Entry-point bytes 00 01 02 ... 63 (hex), as the engine formats them.
std::string sigHexOf(const std::vector<unsigned char>& bytes) {
    // Each byte becomes two upper-case hex digits and a blank, so the text always ends in a blank;
    // 100 bytes give 300 characters.
    std::string s;
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

std::vector<unsigned char> counting() {
    // Byte k is k, so prefix(n) below spells exactly the first n bytes of this sequence.
    std::vector<unsigned char> bytes(100);
    for (int k = 0; k < 100; ++k) bytes[k] = static_cast<unsigned char>(k);
    return bytes;
}

// The first n entry-point bytes of counting() as signature tokens.
std::vector<std::string> prefix(std::size_t n) {
    // Unlike sigHexOf, this gives separate tokens with no blank; k stays below 100 here, so each
    // token has two digits, e.g. k = 10 gives "0A".
    std::vector<std::string> t;
    char buf[4];
    for (std::size_t k = 0; k < n; ++k) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(k));
        t.emplace_back(buf);
    }
    return t;
}

std::string joined(const std::vector<std::string>& tokens) {
    // Tokens are joined by single blanks with no trailing blank; an empty token therefore shows up
    // as two blanks in a row.
    std::string s;
    for (std::size_t k = 0; k < tokens.size(); ++k) s += (k ? " " : "") + tokens[k];
    return s;
}

struct Entry {
    std::string name;
    std::string signature;  // the whole line
};

// The name line is taken as given, brackets included, and the signature line always starts with
// "signature = ".
Entry entry(std::string name, const std::vector<std::string>& tokens) {
    return {std::move(name), "signature = " + joined(tokens)};
}

std::string database(const std::vector<Entry>& entries, std::string countLine = "") {
    // The default count is the number of entries plus 224, which by CountLineLimitsTheEntriesTried
    // lets every entry be tried: 224 tries none and 225 tries one.
    if (countLine.empty()) countLine = "; " + std::to_string(entries.size() + 224) + " ;";
    std::string s = "; test database\n;\n" + countLine + "\n;\n";
    // The ep_only line and the blank line after each entry are never varied by these tests.
    for (const Entry& e : entries) s += e.name + "\n" + e.signature + "\nep_only = true\n\n";
    return s;
}

// This is the line every failed search must return, built by the same pf2 formatting as a hit.
const std::string kNoMatch = xk::pf2("FilePacker: No matches found.");

std::vector<std::string> with(std::vector<std::string> tokens, std::size_t at, const char* token) {
    // A changed copy of the tokens; at must be below tokens.size(), since operator[] does no
    // bounds check.
    tokens[at] = token;
    return tokens;
}

// An empty fixture; each test builds its own database and entry-point text.
class PackerSearch : public ::testing::Test {};

TEST_F(PackerSearch, EntryAgainstEntryPointBytes) {
    // All cases search the same 100-byte text, and each case is the only entry in its database.
    const std::string sig = sigHexOf(counting());
    struct Case {
        const char* what;
        std::vector<std::string> tokens;
        bool match;
    };
    const std::vector<Case> cases = {
        {"13 tokens, the first 12 agree", prefix(13), true},
        {"13 tokens, the last differs (never compared)", with(prefix(13), 12, "FF"), true},
        {"13 tokens, position 11 differs", with(prefix(13), 11, "FF"), false},
        {"12 tokens never match", prefix(12), false},
        {"40 tokens, the first 21 agree", with(prefix(40), 21, "FF"), true},
        {"40 tokens, position 20 differs", with(prefix(40), 20, "FF"), false},
        {"lower-case hex never matches", with(prefix(13), 10, "0a"), false},
        {"three wildcards in a row", [] {
             auto t = prefix(13);
             t[2] = t[3] = t[4] = "??";
             return t;
         }(), true},
        {"four wildcards in a row", [] {
             auto t = prefix(13);
             t[2] = t[3] = t[4] = t[5] = "??";
             return t;
         }(), false},
        {"four wildcards in a row past the deciding position", [] {
             auto t = prefix(40);
             t[25] = t[26] = t[27] = t[28] = "??";
             return t;
         }(), true},
        {"four wildcards starting at the deciding position", [] {
             auto t = prefix(40);
             t[20] = t[21] = t[22] = t[23] = "??";
             return t;
         }(), false},
        {"five wildcards among the first eleven", [] {
             auto t = prefix(13);
             t[1] = t[3] = t[5] = t[7] = t[9] = "??";
             return t;
         }(), false},
        {"four wildcards among the first eleven", [] {
             auto t = prefix(13);
             t[1] = t[3] = t[5] = t[7] = "??";
             return t;
         }(), true},
        {"a wildcard matches any byte", with(with(prefix(13), 0, "??"), 11, "??"), true},
    };
    for (const Case& c : cases) {
        // The name carries a colon, so a hit also shows that the name passes into the line whole.
        const xk::PackerResult got = xk::searchDatabase(database({entry("[Packer: v1]", c.tokens)}), sig);
        EXPECT_EQ(got.status, c.match ? 0 : 1) << c.what;
        EXPECT_EQ(got.line, c.match ? xk::pf2("FilePacker: [Packer: v1]") : kNoMatch) << c.what;
    }
}

TEST_F(PackerSearch, LineShapeKeepsLaterColonsInTheValue) {
    // The exact line is four blanks, the quoted key, a colon, the value after one blank and a
    // comma, with the colons inside the name kept.
    const xk::PackerResult got = xk::searchDatabase(database({entry("[A: b: c]", prefix(13))}), sigHexOf(counting()));
    EXPECT_EQ(got.line, "    \"FilePacker\":\" [A: b: c]\",\n");
}

TEST_F(PackerSearch, FirstMatchingEntryWinsAndMicrosoftNamesAreSkipped) {
    const std::string sig = sigHexOf(counting());
    // This entry fails at its first token, so the search must go on to later entries.
    const Entry miss = entry("[Miss]", with(prefix(13), 0, "FF"));
    EXPECT_EQ(xk::searchDatabase(database({miss, entry("[First]", prefix(13)), entry("[Second]", prefix(14))}), sig).line,
              xk::pf2("FilePacker: [First]"));
    // Both entries match, so only the skipping of the first name can make [Next] the result.
    EXPECT_EQ(xk::searchDatabase(database({entry("[Microsoft Visual C++]", prefix(13)), entry("[Next]", prefix(13))}), sig)
                  .line,
              xk::pf2("FilePacker: [Next]"));
    // A name that starts with "[Microsoft" is not skipped for that alone: this one is reported
    // although [Next] also matches.
    EXPECT_EQ(
        xk::searchDatabase(database({entry("[Microsoft fake stub]", prefix(13)), entry("[Next]", prefix(13))}), sig).line,
        xk::pf2("FilePacker: [Microsoft fake stub]"));
}

TEST_F(PackerSearch, CountLineLimitsTheEntriesTried) {
    const std::string sig = sigHexOf(counting());
    const Entry miss = entry("[Miss]", with(prefix(13), 0, "FF"));
    const Entry hit = entry("[Hit]", prefix(13));
    // Two copies of this name precede [Hit] below with a count allowing one entry, so a skipped
    // entry must not be counted.
    const Entry skipped = entry("[Microsoft Linker]", prefix(13));
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::string countLine;
        bool match;
    };
    const std::vector<Case> cases = {
        {"count 224 tries nothing", {hit}, "; 224 ;", false},
        {"count 225 tries one entry", {hit}, "; 225 ;", true},
        {"count 225 stops before the second", {miss, hit}, "; 225 ;", false},
        {"count 226 tries two", {miss, hit}, "; 226 ;", true},
        {"skipped names do not use up the count", {skipped, skipped, hit}, "; 225 ;", true},
        {"the field before the first s", {hit}, "; 1200 sets", true},
        {"an s inside the number's field", {hit}, "; 1200 entries", false},
        {"no field separator", {hit}, "1200", false},
        {"a count past the end of the entries", {miss, hit}, "; 99999 ;", true},
        {"a negative count", {hit}, "; -5 ;", false},
        {"count in the third field only", {hit}, "; x ; 300", false},
        {"signs and blanks around the number", {hit}, ";\t+300 ;", true},
    };
    for (const Case& c : cases) {
        // Only the status is checked here; the count line alone decides between a hit and no hit.
        const xk::PackerResult got = xk::searchDatabase(database(c.entries, c.countLine), sig);
        EXPECT_EQ(got.status, c.match ? 0 : 1) << c.what;
    }
}

TEST_F(PackerSearch, SignatureLineForms) {
    const std::string sig = sigHexOf(counting());
    struct Case {
        const char* what;
        std::string line;
        bool match;
    };
    // Every line here goes into the database as written, in place of the signature line that
    // entry() builds.
    const std::vector<Case> cases = {
        {"no '= '", "signature " + joined(prefix(13)), false},
        {"a second '= ' ends the tokens", "signature = " + joined(prefix(13)) + " = 77 77", true},
        {"a second '= ' cuts the tokens short", "signature = " + joined(prefix(6)) + " = " + joined(prefix(13)), false},
        {"two blanks give an empty token", "signature = 00 01  02 03 04 05 06 07 08 09 0A 0B 0C", false},
        {"any key before '= '", "sig= " + joined(prefix(13)), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xk::searchDatabase(database({Entry{"[E]", c.line}}), sig).status, c.match ? 0 : 1) << c.what;
    }
}

TEST_F(PackerSearch, EntryPointTextEdges) {
    // The text of the Wild entry holds 13 tokens, of which three wildcards come before 00 to 09.
    const std::string db = database({entry("[Hit]", prefix(13))});
    // An entry that starts with wildcards still meets a real token at 3.
    const std::string wild = database({entry("[Wild]", {"??", "??", "??", "00", "01", "02", "03", "04", "05", "06", "07", "08", "09"})});
    // An empty entry-point text matches neither entry, not even one that starts with wildcards.
    EXPECT_EQ(xk::searchDatabase(db, "").status, 1);
    EXPECT_EQ(xk::searchDatabase(wild, "").status, 1);
    // These 14 bytes put AA BB CC under the three wildcards, and 00 to 09 then agree.
    EXPECT_EQ(xk::searchDatabase(wild, sigHexOf({0xAA, 0xBB, 0xCC, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})).status, 0);
    // A signature longer than the entry-point text: past its 101 tokens only
    // wildcards pass, and this one needs agreement up to position 104.
    std::vector<std::string> longer = prefix(100);
    // The trailing blank of sigHexOf leaves an empty 101st token, which the "" at position 100
    // matches; "01" at 104 is the first token that cannot pass.
    longer.insert(longer.end(), {"", "??", "??", "??", "01", "??", "??", "??", "02"});
    for (int k = 0; k < 99; ++k) longer.emplace_back("00");
    // The count is 100 prefix tokens, 9 inserted and 99 zeros, which makes 208.
    EXPECT_EQ(longer.size(), 208u);  // half 103
    EXPECT_EQ(xk::searchDatabase(database({entry("[Long]", longer)}), sigHexOf(counting())).status, 1);
    longer.resize(206);  // half 102: decided at 103, before the first mismatch
    EXPECT_EQ(xk::searchDatabase(database({entry("[Long]", longer)}), sigHexOf(counting())).status, 0);
}

TEST_F(PackerSearch, MarkerSectionForbidsEveryMatch) {
    // The third argument, true here, says the file has the marker section; the only entry matches
    // the bytes, yet the result is the no-match line.
    const xk::PackerResult got = xk::searchDatabase(database({entry("[Hit]", prefix(13))}), sigHexOf(counting()), true);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.line, kNoMatch);
}

TEST_F(PackerSearch, DatabaseLines) {
    const std::string sig = sigHexOf(counting());
    std::string crlf = database({entry("[Hit]", prefix(13))});
    // A CR goes in before each LF; the next search starts at at + 2, past both the inserted CR and
    // its LF, so no LF gets a second CR.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    EXPECT_EQ(xk::searchDatabase(crlf, sig).line, xk::pf2("FilePacker: [Hit]"));

    // A line of 65,536 bytes with its line feed is read; one more ends the
    // database.
    const Entry hit = entry("[Hit]", prefix(13));
    // The bracketed name is 65,535 characters, which makes 65,536 bytes with its LF, so the entry
    // is read and [Hit] after it is reached.
    const Entry longest{"[" + std::string(65'533, 'n') + "]", "signature = FF"};
    EXPECT_EQ(xk::searchDatabase(database({longest, hit}), sig).status, 0);
    const Entry tooLong{"[" + std::string(65'534, 'n') + "]", "signature = FF"};
    EXPECT_EQ(xk::searchDatabase(database({tooLong, hit}), sig).status, 1);

    // The last entry may lack its trailing lines.
    EXPECT_EQ(xk::searchDatabase("a\nb\n; 300 ;\nd\n[Last]\nsignature = " + joined(prefix(13)), sig).status, 0);
    // An empty database, and one that ends after its count line, both find nothing.
    EXPECT_EQ(xk::searchDatabase("", sig).status, 1);
    EXPECT_EQ(xk::searchDatabase("a\nb\n; 300 ;", sig).status, 1);
}

}  // namespace
