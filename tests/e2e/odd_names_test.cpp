// Files whose names hold bytes that Windows forbids (colons, line ends, TABs,
// quotes, bytes that are not UTF-8): each keeps its one row in every report
// that should carry it, with the header's columns, and its name can be read
// back from the escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "platform/platform.hpp"
#include "support/report_headers.hpp"
#include "support/unescape.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::readFile;
using e2e::split;
using e2e::writeFile;
using testsupport::kAllHeader;
using testsupport::kErrorHeader;
using testsupport::kSummaryHeader;

using testsupport::unescape;

// Bytes that may end or split a line: every byte below a blank but the line
// end itself, and DEL; and the characters that a viewer takes as a line end
// or as an order of display (C1 controls, line and paragraph separators,
// bidirectional controls).
bool holdsControlBytes(const std::string& s, bool tabAllowed) {
    if (std::any_of(s.begin(), s.end(), [&](char c) {
            const auto b = static_cast<unsigned char>(c);
            return (b < 0x20 && b != '\n' && !(tabAllowed && b == '\t')) || b == 0x7F;
        }))
        return true;
    static const std::regex displayControls("\xC2[\x80-\x9F]|\xD8\x9C|\xE2\x80[\x8E\x8F\xA8-\xAE]|\xE2\x81[\xA6-\xA9]");
    return std::regex_search(s, displayControls);
}

const std::string kText = "plain words for the scanner to find in a text file\n";
const std::string kFakeExe = std::string("MZ\0\0\0\0", 6);

enum class Content { Text, Exe };

struct Name {
    const char* what;
    std::string name;     // as the file system holds it
    std::string escaped;  // as reports and console lines write it
    Content content;
    // The report's name where it differs: a backslash separates elements
    // there, as it does on Windows.
    std::string reportName = escaped;
};

const std::vector<Name>& names() {
    static const std::vector<Name> cases = {
        {"colon after a short prefix", "a:b", "a:b", Content::Text},
        {"colon after a long prefix", "Algorithm::Diff.3pm.gz", "Algorithm::Diff.3pm.gz", Content::Text},
        {"line feed", "line\nfeed.txt", "line\\x0Afeed.txt", Content::Text},
        {"a forged row after a line feed", "x\n12 02:15:09.123\t\" good\"\tforged\t\"in forged\"",
         "x\\x0A12 02:15:09.123\\x09\\x22 good\\x22\\x09forged\\x09\\x22in forged\\x22", Content::Text},
        {"carriage return", "carriage\rreturn", "carriage\\x0Dreturn", Content::Text},
        {"TAB", "tab\there", "tab\\x09here", Content::Text},
        {"quote", "quote\"d.txt", "quote\\x22d.txt", Content::Text},
        {"quote at the end", "end\"", "end\\x22", Content::Text},
        {"terminal control bytes", "esc\x1b" "c bell\x07\x7f", "esc\\x1Bc bell\\x07\\x7F", Content::Text},
        {"invalid UTF-8", "bad\xff\xfe" "utf8", "bad\\xFF\\xFEutf8", Content::Text},
        {"a backslash that reads as an escape", "back\\x41slash", "back\\x5Cx41slash", Content::Text, "x41slash"},
        {"an executable with a TAB and a quote", "exe\t\"x.exe", "exe\\x09\\x22x.exe", Content::Exe},
        {"a direction override, a line separator and a next-line character",
         "invoice\xE2\x80\xAEtxt.exe\xE2\x80\xA8next\xC2\x85line",
         "invoice\\xE2\\x80\\xAEtxt.exe\\xE2\\x80\\xA8next\\xC2\\x85line", Content::Text},
    };
    return cases;
}

class OddNames : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = "Reports/" + e2e::reportStem();
        for (const Name& n : names()) {
            const fs::path p = ws_.work() / "in" / n.name;
            fs::create_directories(p.parent_path());
            writeFile(p, n.content == Content::Text ? kText : kFakeExe);
        }
    }
    std::string report(const char* suffix) const { return readFile(ws_.work() / (base_ + suffix)); }

    // The rows after the header, each split at its TABs.
    std::vector<std::vector<std::string>> rows(const char* suffix, const std::string& header) const {
        const std::string text = report(suffix);
        EXPECT_TRUE(text.starts_with(header)) << suffix;
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : split(text.substr(std::min(header.size(), text.size())), '\n'))
            if (!line.empty()) out.push_back(split(line, '\t'));
        return out;
    }

    e2e::Workspace ws_;
    std::string base_;
};

TEST_F(OddNames, EveryFileKeepsItsOneRowAndItsName) {
    const e2e::Outcome r = ws_.run({"-i", "in", "-c", "-Xk-r"});
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t analysed = names().size();
    const auto alerts = static_cast<size_t>(
        std::count_if(names().begin(), names().end(), [](const Name& n) { return n.content == Content::Exe; }));
    // Every file counted by its verdict.
    EXPECT_NE(r.out.find("\nTotal " + std::to_string(analysed) + ", Good 0, Malicious 0, Suspicious " +
                         std::to_string(alerts) + ", Low 0, Unspecified " + std::to_string(analysed - alerts) +
                         ", Unknown 0\n"),
              std::string::npos)
        << r.out;

    const auto all = rows("_All.csv", kAllHeader);
    const auto summary = rows("_Summary.csv", kSummaryHeader);
    const auto alert = rows("_Alert.csv", kAllHeader);
    ASSERT_EQ(all.size(), analysed);
    ASSERT_EQ(summary.size(), analysed);
    ASSERT_EQ(alert.size(), alerts);
    EXPECT_FALSE(fs::exists(ws_.work() / (base_ + "_Error.csv")));
    for (const std::string& file : {report("_All.csv"), report("_Summary.csv"), report("_Alert.csv")})
        EXPECT_FALSE(holdsControlBytes(file, true));

    std::map<std::string, const std::vector<std::string>*> byPath;
    for (const auto& row : all) byPath[row.at(3)] = &row;
    for (const Name& n : names()) {
        const std::string path = "\"in/" + n.escaped + "\"";
        ASSERT_TRUE(byPath.count(path)) << n.what << ": " << report("_All.csv");
        const std::vector<std::string>& row = *byPath[path];
        ASSERT_EQ(row.size(), 36u) << n.what;
        EXPECT_EQ(row[1], n.content == Content::Exe ? "\" suspicious high\"" : "\" Unspecified\"") << n.what;
        EXPECT_EQ(row[2], n.reportName) << n.what;
        if (n.reportName == n.escaped) {
            EXPECT_EQ(unescape(row[2]), n.name) << n.what;
        }
        EXPECT_EQ(unescape(row[3]), "\"in/" + n.name + "\"") << n.what;
        const auto inSummary = std::find_if(summary.begin(), summary.end(), [&](auto& s) { return s[3] == path; });
        ASSERT_NE(inSummary, summary.end()) << n.what;
        EXPECT_EQ(*inSummary, std::vector<std::string>(row.begin(), row.begin() + 23)) << n.what;
        if (n.content == Content::Exe) {
            EXPECT_EQ(alert.at(0), row) << n.what;
        }

        // The text report carries the name in its lines, each whole.
        const std::string text = readFile(ws_.work() / row[35].substr(1, row[35].size() - 2));
        EXPECT_FALSE(holdsControlBytes(text, false)) << n.what;
        EXPECT_NE(text.find("\n    \"Name\":\" " + n.reportName + "\",\n"), std::string::npos) << n.what << text;
        EXPECT_NE(text.find("\n    \"Xk Result\":\" '" + n.reportName + "', is likely "), std::string::npos)
            << n.what << text;

        // One verdict line on the console, whole.
        const std::string word = n.content == Content::Exe ? "MZ  suspicious high " : "UNK Unspecified ";
        EXPECT_NE(r.out.find(": " + word + "in/" + n.escaped + "\n"), std::string::npos) << n.what << r.out;
    }
    // The console's only control bytes are the line ends and the carriage
    // returns that draw the progress line over itself.
    std::string console = r.out;
    std::erase(console, '\r');
    EXPECT_FALSE(holdsControlBytes(console, false)) << r.out;
}

// A comma keeps the extra column that it has always given the path.
TEST_F(OddNames, ACommaStillSplitsThePathColumn) {
    writeFile(ws_.work() / "one" / "co,mma:x", kText);
    ASSERT_EQ(ws_.run({"-i", "one"}).status, 0);
    const auto all = rows("_All.csv", kAllHeader);
    ASSERT_EQ(all.size(), 1u);
    ASSERT_EQ(all[0].size(), 37u);
    EXPECT_EQ(all[0][2], "comma:x");
    EXPECT_EQ(all[0][3] + "," + all[0][4], "\"one/co,mma:x\"");
}

// A file that is not analysed gets its one error row, and the run log's row
// names the input as the reports do.
TEST_F(OddNames, ErrorRowAndRunLogRowOfAnOddInput) {
    writeFile(ws_.work() / "empty\n\"name\"", "");
    ASSERT_EQ(ws_.run({"-i", "empty\n\"name\""}).status, 0);
    EXPECT_EQ(report("_Error.csv"), kErrorHeader + "\"empty\\x0A\\x22name\\x22\" , \"Error: Zero Length Detected\"\n");

    const std::vector<std::string> lines = split(readFile(ws_.work() / "Sorvane.log"), '\n');
    ASSERT_EQ(lines.size(), 3u);  // header, the row, and the empty rest after the last line end
    EXPECT_TRUE(lines[2].empty());
    const std::vector<std::string> fields = split(lines[1], ',');
    ASSERT_EQ(fields.size(), 12u) << lines[1];
    EXPECT_EQ(fields[2], "empty\\x0A\\x22name\\x22");
    EXPECT_TRUE(fields[11].ends_with(" -i empty\\x0A\\x22name\\x22]")) << fields[11];
}

// The text report's name in the Report column is a path too: the output
// folder may hold any bytes.
TEST_F(OddNames, TextReportInAnOddOutputFolder) {
    fs::create_directories(ws_.work() / "out\t\"x");
    ASSERT_EQ(ws_.run({"-i", "in/a:b", "-o", "out\t\"x", "-Xk-r"}).status, 0);
    const std::string all = readFile(ws_.work() / "out\t\"x" / "" / (e2e::reportStem() + "_All.csv"));
    ASSERT_TRUE(all.starts_with(kAllHeader)) << all;
    const std::vector<std::string> lines = split(all.substr(kAllHeader.size()), '\n');
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<std::string> row = split(lines[0], '\t');
    ASSERT_EQ(row.size(), 36u) << lines[0];
    EXPECT_TRUE(row[35].starts_with("\"out\\x09\\x22x//")) << row[35];
    EXPECT_TRUE(fs::exists(ws_.work() / unescape(row[35].substr(1, row[35].size() - 2)))) << row[35];
}

// Rows of odd names are the same whether the files are analysed one after
// another or side by side.
TEST_F(OddNames, SameRowsWithOneWorker) {
    std::string reports[2];
    for (int i = 0; i < 2; ++i) {
        e2e::Start start;
        if (i == 0) start.env.emplace_back("SORVANE_WORKERS", "1");
        ASSERT_EQ(ws_.run({"-i", "in", "-c"}, start).status, 0);
        static const std::regex date(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3}\t)", std::regex::multiline);
        reports[i] = std::regex_replace(report("_All.csv") + report("_Alert.csv") + report("_Error.csv"), date,
                                        "<date>\t");
    }
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_NE(reports[0].find("\tline\\x0Afeed.txt\t"), std::string::npos) << reports[0];
}

}  // namespace
