/*
 * Tests xky's rule scan against a small rule text whose rules each fire on one marker. It checks
 * how matches become block lines, the score, the cvss text and the match count, how a scan error
 * leaves only the title, and that rule text which fails to compile throws xky::Failure. The suite
 * fixture starts the rule library once, before any scan. CompiledRules takes a callable that
 * yields rule source, and the tests count its calls to show that the source is read once, whether
 * it compiles or not.
 */
#include <gtest/gtest.h>
#include <yara.h>

#include <string>
#include <vector>

#include "xky/block_lines.hpp"
#include "xky/xky.hpp"

namespace {

// Each rule fires on its own marker word in the report text, so a case picks
// the matching rules by the markers it writes. libyara reports matches in the
// order of the rules.
constexpr const char* kRules = R"(
rule HiddenFirst { meta: hiden = "true" strings: $ = "<hidden_first>" condition: all of them }
rule HiddenBool { meta: hiden = true strings: $ = "<hidden_bool>" condition: all of them }
rule HiddenOther { meta: hiden = "yes" strings: $ = "<hidden_other>" condition: all of them }
rule PlainA : Info { strings: $ = "<a>" condition: all of them }
rule HiddenMid { meta: hiden = "true" strings: $ = "<hidden_mid>" condition: all of them }
rule PlainB { strings: $ = "<b>" condition: all of them }
rule Sus : Suspect { strings: $ = "<sus>" condition: all of them }
rule SusLonger : WasSuspected { strings: $ = "<sus_longer>" condition: all of them }
rule Both : Suspect Malware { meta: cvss = "1.0" strings: $ = "<both>" condition: all of them }
rule MalText : Info Malware { meta: cvss = "7.5" strings: $ = "<mal_text>" condition: all of them }
rule MalInt : Malware { meta: cvss = 9 strings: $ = "<mal_int>" condition: all of them }
rule MalBool : Malware { meta: cvss = false strings: $ = "<mal_bool>" condition: all of them }
rule MalNone : Malware { meta: score = 3 strings: $ = "<mal_none>" condition: all of them }
rule MalTwice : Malware { meta: cvss = "2.0" cvss = "3.0" strings: $ = "<mal_twice>" condition: all of them }
rule Last { strings: $ = "<last>" condition: all of them }
)";

using blocklines::kNoMatches;
using blocklines::kTitle;
using blocklines::line;

using RuleScan = blocklines::ScanTest;

TEST_F(RuleScan, BlockScoreCvssAndCount) {
    struct Case {
        const char* report;
        // lines holds the expected block after the title line, which every block starts with.
        std::string lines;  // after the title line
        int score;
        std::string cvss;
        int count;
    };
    // The cases show that a rule whose meta hiden is the text "true" hides its own match and every
    // later one, yet all of them still add to count. <hidden_mid> therefore hides PlainB but keeps
    // PlainA. A boolean true or the text "yes" in hiden is treated as an ordinary match.
    const std::vector<Case> cases = {
        {"nothing to see", kNoMatches, -2, "", 0},
        {"<a> <b> <last>", line("PlainA", "[Info]") + line("PlainB", "[]") + line("Last", "[]"), 2, "", 3},
        {"<hidden_first> <a> <last>", kNoMatches, -2, "", 3},
        {"<a> <hidden_mid> <b>", line("PlainA", "[Info]"), 2, "", 3},
        {"<hidden_bool>", line("HiddenBool", "[]"), 2, "", 1},
        {"<hidden_other>", line("HiddenOther", "[]"), 2, "", 1},
        {"<a> <mal_text> <last>", line("PlainA", "[Info]") + line("MalText", "[Info Malware]"), 0, "7.5", 3},
        {"<both> <mal_text>", line("Both", "[Suspect Malware]"), 2, "", 2},
        {"<sus> <last>", line("Sus", "[Suspect]"), 2, "", 2},
        {"<sus_longer> <mal_int>", line("SusLonger", "[WasSuspected]"), 2, "", 2},
        {"<mal_int>", line("MalInt", "[Malware]"), 0, "9", 1},
        {"<mal_bool>", line("MalBool", "[Malware]"), 0, "false", 1},
        {"<mal_none>", line("MalNone", "[Malware]"), 0, "<nil>", 1},
        {"<mal_twice>", line("MalTwice", "[Malware]"), 0, "3.0", 1},
        {"<b>", line("PlainB", "[]"), 2, "", 1},
    };
    // Score is -2 with no shown lines and 2 when the shown lines carry no Malware tag. With a
    // shown Malware match, score is 0 and cvss is that rule's cvss meta as text: 9, false, "<nil>"
    // when absent, and the last value when repeated. A shown tag containing "Suspect", even
    // "WasSuspected", ends the lines after it and keeps score at 2 despite a Malware tag.
    for (const Case& c : cases) {
        const xky::XkyaraResult got = xky::scanReport(kRules, c.report);
        EXPECT_EQ(got.block, kTitle + c.lines) << c.report;
        EXPECT_EQ(got.score, c.score) << c.report;
        EXPECT_EQ(got.cvss, c.cvss) << c.report;
        EXPECT_EQ(got.count, c.count) << c.report;
    }
}

TEST_F(RuleScan, ScanErrorReportsNoRecord) {
    const std::vector<xky::MatchRecord> records = {{"R", "XkyFeature", {"Malware"}, {{"cvss", std::string("5")}}}};
    xky::XkyaraResult failed;
    // With an error code, the record is not shown, scored or used for cvss: only the title
    // remains, with score -2 and an empty cvss.
    xky::printMatches(records, ERROR_INSUFFICIENT_MEMORY, failed);
    EXPECT_EQ(failed.block, kTitle);
    EXPECT_EQ(failed.score, -2);
    EXPECT_EQ(failed.cvss, "");
    xky::XkyaraResult scanned;
    // With ERROR_SUCCESS, the same record gives its line, score 0 from its Malware tag and cvss
    // "5".
    xky::printMatches(records, ERROR_SUCCESS, scanned);
    EXPECT_EQ(scanned.block, kTitle + line("R", "[Malware]"));
    EXPECT_EQ(scanned.score, 0);
    EXPECT_EQ(scanned.cvss, "5");
}

TEST_F(RuleScan, RuleTextThatDoesNotCompileFailsEveryScan) {
    // One source has a syntax error and the other uses an undefined string; each is tried twice to
    // show that the failure repeats.
    for (int k = 0; k < 2; ++k) {
        EXPECT_THROW(xky::scanReport("rule Broken { condition: ", "report"), xky::Failure);
        EXPECT_THROW(xky::scanReport("rule Undefined { condition: $missing }", "report"), xky::Failure);
    }
    // A good text still compiles afterwards.
    EXPECT_EQ(xky::scanReport(kRules, "<b>").count, 1);
}

// Rules kept for the run are compiled once; a source that failed keeps
// failing without being compiled again.
TEST_F(RuleScan, CompiledRulesKeepTheirRulesOrTheirFailure) {
    // brokenReads counts how often the source callable runs; it must stay at 1 even though scan
    // fails twice.
    int brokenReads = 0;
    xky::CompiledRules broken([&] {
        ++brokenReads;
        return std::string("rule Broken { condition: ");
    });
    EXPECT_THROW(broken.scan("<a>"), xky::Failure);
    EXPECT_THROW(broken.scan("<a>"), xky::Failure);
    EXPECT_EQ(brokenReads, 1);

    int goodReads = 0;
    xky::CompiledRules good([&] {
        ++goodReads;
        return std::string(kRules);
    });
    // The second scan reuses the first compile, so goodReads stays 1 while both scans still see
    // all rules.
    EXPECT_EQ(good.scan("<a>").count, 1);
    const xky::XkyaraResult second = good.scan("<b> <last>");
    EXPECT_EQ(second.count, 2);
    EXPECT_EQ(second.block, kTitle + line("PlainB", "[]") + line("Last", "[]"));
    EXPECT_EQ(goodReads, 1);
}

}  // namespace
