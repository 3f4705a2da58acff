/*
 * Runs the built program in a fresh working folder and checks what it leaves behind: the report
 * files under Reports, their header and rows, error rows, the run log, numbered text reports and
 * the console output. SetUp fixes the report base path; `run`, `at`, `report` and `file` resolve
 * everything against the same workspace. `rows` checks a report's header, then splits the rest
 * into TAB-separated cells. Each test writes its inputs, runs once or more, then reads the
 * reports, so later runs in one test overwrite what earlier runs left.
 */
#include <gtest/gtest.h>

#include <regex>

#include "e2e/harness.hpp"
#include "platform/platform.hpp"
#include "support/report_headers.hpp"

namespace {

using e2e::split;

namespace fs = std::filesystem;
using e2e::readFile;
using e2e::writeFile;

// The platform's separator as a one-character string, so report paths and the expected path cells
// match on each platform.
const std::string kSep(1, platform::kSep);

using testsupport::kAllHeader;
using testsupport::kErrorHeader;
using testsupport::kSummaryHeader;
// The message of the error row for a file the walk hands on but the engine cannot open.
const std::string kSkipping = "Error: Skipping file due to locked, permissions, size or no data.";

// Plain text: a file of unknown kind, rated "Unspecified" with code 2.
const std::string kText = "plain words for the scanner to find in a text file\n";
// Compared with the digest cell of the a.txt row, so it must change together with kText.
const std::string kTextSha = "7209c33686c80d54d094f4b49cb30cebb25ab752d8479eada52dcc33ed3d24a0";
// A file that only starts like an executable: its version information cannot
// be read, which makes it suspicious high.
const std::string kFakeExe = std::string("MZ\0\0\0\0", 6);

// Builds the closing count line that the console output must end with, line end included:
// totals(3, 0, 0, 1, 0, 2, 0) gives "Total 3, Good 0, Malicious 0, Suspicious 1, Low 0,
// Unspecified 2, Unknown 0\n".
std::string totals(int total, int good, int malicious, int suspicious, int low, int unspecified, int unknown) {
    return "Total " + std::to_string(total) + ", Good " + std::to_string(good) + ", Malicious " +
           std::to_string(malicious) + ", Suspicious " + std::to_string(suspicious) + ", Low " + std::to_string(low) +
           ", Unspecified " + std::to_string(unspecified) + ", Unknown " + std::to_string(unknown) + "\n";
}

// A run of the built program in a fresh working folder; the report names
// carry the host name and the program's stem.
class PluginRun : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = "Reports" + kSep + e2e::reportStem();
    }
    e2e::Outcome run(const std::vector<std::string>& args) const { return ws_.run(args); }
    fs::path at(const std::string& rel) const { return ws_.work() / rel; }
    // The suffix is appended to the stem itself, so "_Folder" names the text-report folder beside
    // the CSV files.
    fs::path report(const char* suffix) const { return at(base_ + suffix); }
    void file(const std::string& rel, const std::string& bytes) const { writeFile(at(rel), bytes); }

    // The rows of a report after its header row, each split into cells.
    std::vector<std::vector<std::string>> rows(const char* suffix, const std::string& header) const {
        const std::string text = readFile(report(suffix));
        EXPECT_EQ(text.substr(0, header.size()), header) << suffix;
        std::vector<std::vector<std::string>> out;
        // The header mismatch is only recorded, and a text shorter than the header returns no
        // rows, since substr past the end would throw.
        if (text.size() < header.size()) return out;
        // Empty lines are dropped, so the line end after the last row adds no row.
        for (const std::string& line : split(text.substr(header.size()), '\n'))
            if (!line.empty()) out.push_back(split(line, '\t'));
        return out;
    }

    e2e::Workspace ws_;
    std::string base_;
};

TEST_F(PluginRun, ReportFilesAndTheirRows) {
    file("in/a.txt", kText);
    file("in/b.exe", kFakeExe);
    file("in/c", kText + kText);
    const e2e::Outcome r = run({"-i", "in"});
    ASSERT_EQ(r.status, 0) << r.out;
    // One suspicious file (the fake executable) and two unspecified text files.
    EXPECT_TRUE(r.out.ends_with(totals(3, 0, 0, 1, 0, 2, 0))) << r.out;

    const auto all = rows("_All.csv", kAllHeader);
    const auto summary = rows("_Summary.csv", kSummaryHeader);
    const auto alerts = rows("_Alert.csv", kAllHeader);
    EXPECT_FALSE(fs::exists(report("_Error.csv")));
    EXPECT_FALSE(fs::exists(report("_Digest.csv")));
    EXPECT_FALSE(fs::exists(report("_Folder")));
    ASSERT_EQ(all.size(), 3u);
    ASSERT_EQ(summary.size(), 3u);

    // Handed on from the last listed name to the first.
    const char* order[] = {"c", "b.exe", "a.txt"};
    // Each row has 36 cells, its first 23 are the Summary row, cell 0 is the date, and cell 35 is
    // "-" because no text report was asked for.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(all[i].size(), 36u) << i;
        EXPECT_EQ(std::vector<std::string>(all[i].begin(), all[i].begin() + 23), summary[i]);
        EXPECT_TRUE(std::regex_match(all[i][0], std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3})"))) << all[i][0];
        EXPECT_EQ(all[i][2], order[i]);
        EXPECT_EQ(all[i][3], "\"in" + kSep + order[i] + "\"");
        EXPECT_EQ(all[i][35], "\"-\"");
    }
    // Cells 1 to 22 of the a.txt row, which is last by the order above; 51 is kText's length in
    // bytes.
    const std::vector<std::string> text = {
        "\" Unspecified\"", "a.txt", "\"in" + kSep + "a.txt\"", "", "\".txt\"", "\"-\"", "UNK", "706c6169", "51",
        "3.832259", "0", "\"DNA\"", "0", "", "", "", "1", kTextSha, "DNA", "false", "DNA", "DNA",
    };
    EXPECT_EQ(std::vector<std::string>(all[2].begin() + 1, all[2].begin() + 23), text);
    EXPECT_EQ(std::vector<std::string>(all[2].begin() + 23, all[2].begin() + 35),
              std::vector<std::string>(12, "\"DNA\""));
    // c has no extension, so its extension cell holds "DNA".
    EXPECT_EQ(all[0][5], "\"DNA\"");  // no extension
    EXPECT_EQ(all[1][7], "MZ");

    // Only the executable is rated above low.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], all[1]);
    EXPECT_EQ(all[1][1], "\" suspicious high\"");
}

TEST_F(PluginRun, FilesThatAreNotAnalysedGetAnErrorRow) {
    file("in/empty", "");
    e2e::sparseFile(at("in/large"), 100'000'000);
    const std::pair<std::string, std::string> cases[] = {
        {"in/empty", "Error: Zero Length Detected"},
        {"in/large", "Error: File is too large for analysis"},
    };
    for (const auto& [input, message] : cases) {
        const e2e::Outcome r = run({"-i", input});
        ASSERT_EQ(r.status, 0) << input;
        // Each run rewrites the error report with only its own row.
        EXPECT_EQ(readFile(report("_Error.csv")), kErrorHeader + "\"" + input + "\" , \"" + message + "\"\n");
        EXPECT_EQ(readFile(report("_All.csv")), kAllHeader) << input;
        EXPECT_EQ(readFile(report("_Summary.csv")), kSummaryHeader) << input;
        EXPECT_TRUE(r.out.ends_with(totals(1, 0, 0, 0, 0, 0, 1))) << r.out;
    }
    // The next run has no errors, so its errors report goes again.
    file("in/a.txt", kText);
    // A run without errors removes the error report the previous run left.
    ASSERT_EQ(run({"-i", "in/a.txt"}).status, 0);
    EXPECT_FALSE(fs::exists(report("_Error.csv")));
}

TEST_F(PluginRun, TotalsAndRunLogWhenOneFileFailsAnalysis) {
    // A link whose target is gone is handed on by the walk, but the engine
    // cannot open it. Files are handed on from the last name to the first.
    const std::pair<const char*, std::string> cases[] = {{"first", "z"}, {"middle", "b"}, {"last", "0"}};
    for (const auto& [where, link] : cases) {
        // Input and run log are reset per case, since the log would otherwise gain a row on each
        // run and the three-part check would fail.
        fs::remove_all(at("in"));
        fs::remove(at("Sorvane.log"));
        file("in/a.txt", kText);
        file("in/c.txt", kText);
        fs::create_symlink("gone", at("in/" + link));
        const e2e::Outcome r = run({"-i", "in"});
        ASSERT_EQ(r.status, 0) << where;
        EXPECT_TRUE(r.out.ends_with(totals(3, 0, 0, 0, 0, 2, 1))) << where << ": " << r.out;
        EXPECT_EQ(readFile(report("_Error.csv")), kErrorHeader + "\"in" + kSep + link + "\" , \"" + kSkipping + "\"\n")
            << where;
        EXPECT_EQ(rows("_All.csv", kAllHeader).size(), 2u) << where;
        const std::vector<std::string> log = split(readFile(at("Sorvane.log")), '\n');
        // Header, the one row, and the empty rest after the last line end.
        ASSERT_EQ(log.size(), 3u) << where;
        const std::vector<std::string> row = split(log[1], ',');
        ASSERT_EQ(row.size(), 12u) << where;
        // From the third field on: the input with a trailing separator, then 0, the total 3, the
        // verdict counts, and the bracketed command line.
        EXPECT_EQ(std::vector<std::string>(row.begin() + 2, row.end()),
                  (std::vector<std::string>{"in" + kSep, "0", "3", "0", "0", "0", "0", "2", "1",
                                            "[" + std::string(SORVANE_BIN) + " -i in]"}))
            << where;
    }
}

TEST_F(PluginRun, FirstFileRemovesThePreviousRunsReports) {
    // Given as -o, the report folder ends with two separators and the text
    // reports of earlier runs stay.
    const std::pair<std::vector<std::string>, bool> cases[] = {{{}, false}, {{"-o", "Reports"}, true}};
    file("in/a.txt", kText);
    file("in/b.txt", kText);
    for (const auto& [options, folderStays] : cases) {
        fs::remove_all(at("Reports"));
        fs::create_directory(at("Reports"));
        // Stale reports from an earlier run; after the run, All and Summary hold only the two new
        // rows, Alert only its header, and Error and Digest are gone.
        for (const char* s : {"_All.csv", "_Summary.csv", "_Alert.csv", "_Error.csv", "_Digest.csv"})
            writeFile(report(s), "old row\n");
        writeFile(report("_Folder") / "1.txt", "old text report");
        std::vector<std::string> args = {"-i", "in"};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_EQ(run(args).status, 0);
        EXPECT_EQ(rows("_All.csv", kAllHeader).size(), 2u);
        EXPECT_EQ(rows("_Summary.csv", kSummaryHeader).size(), 2u);
        EXPECT_EQ(readFile(report("_Alert.csv")), kAllHeader);
        EXPECT_FALSE(fs::exists(report("_Error.csv")));
        EXPECT_FALSE(fs::exists(report("_Digest.csv")));
        // The earlier text report stays only when the report folder is given with -o.
        EXPECT_EQ(fs::exists(report("_Folder") / "1.txt"), folderStays);
    }
}

TEST_F(PluginRun, TextReports) {
    file("in/a.txt", kText);
    file("in/b.bin", std::string("\x01\x02\x03\x04\x05", 5));  // no words to extract
    // The block that -Xk-s writes: the file's words, quoted, without kText's final line end.
    const std::string strings = "\n\"Xk Strings\":\"\"\n    \"" + kText.substr(0, kText.size() - 1) + "\"\n";
    struct Case {
        std::vector<std::string> options;
        bool withReport;
        std::string tail;  // how the text of a.txt ends
        bool binWritten;   // b.bin has no words: its strings text alone is too short
    } cases[] = {
        {{"-Xk-r"}, true, "\"\n\n", true},
        {{"-Xk-s"}, false, strings + "\n", false},
        {{"-Xk-r", "-Xk-s"}, true, "\"\n" + strings + "\n", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-i", "in"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(args).status, 0);
        const auto all = rows("_All.csv", kAllHeader);
        ASSERT_EQ(all.size(), 2u);
        // b.bin is handed on first.
        EXPECT_EQ(all[0][35] == "\"-\"", !c.binWritten) << all[0][35];
        // Cell 35 is quoted; stripping the quotes leaves a path relative to the working folder.
        const std::string name = all[1][35].substr(1, all[1][35].size() - 2);
        // Dots in the base are escaped so they match only themselves; the name must be a number
        // with .txt inside the _Folder folder.
        ASSERT_TRUE(std::regex_match(name, std::regex(std::regex_replace(base_, std::regex("[.]"), "[.]") +
                                                      "_Folder" + kSep + "[0-9]+[.]txt")))
            << name;
        const std::string text = readFile(at(name));
        EXPECT_EQ(text.starts_with("\"Xk Report\":\"\"\n"), c.withReport) << text;
        EXPECT_EQ(text.find("    \"Name\":\" a.txt\",\n") != std::string::npos, c.withReport) << text;
        EXPECT_TRUE(text.ends_with(c.tail)) << text;
        if (!c.withReport) {
            // Without -Xk-r the text report is exactly the strings block.
            EXPECT_EQ(text, c.tail);
        }
        // Text reports are readable and writable by the owner only, and their folder is open to
        // the owner only.
        EXPECT_EQ(fs::status(at(name)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::status(report("_Folder")).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST_F(PluginRun, CountModeLetsTheEnginePrintItsLines) {
    file("in/a.txt", kText);
    // The estimate line is padded with 100 blanks, then a carriage return draws the progress line
    // over it.
    const std::string progress = "Estimating... " + std::string(100, ' ') + "\rProcessing 1 of 1 - 100%: ";
    const std::string verdict = "UNK Unspecified in" + kSep + "a.txt\n";
    const std::string end = totals(1, 0, 0, 0, 0, 1, 0);
    struct Case {
        std::vector<std::string> options;
        std::string engineLines;
    } cases[] = {
        {{"-c"}, verdict},
        {{"-c", "-Xk-t"}, verdict + "Other, Good\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-i", "in"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const e2e::Outcome r = run(args);
        // Every regex metacharacter of the literal part is escaped, so only the completed time is
        // a pattern, of digits, dots, lower-case letters and µ.
        EXPECT_TRUE(std::regex_match(r.out, std::regex(std::regex_replace(e2e::kStartLine + progress + c.engineLines,
                                                                          std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                                          R"(\$&)") +
                                                       "\nCompleted time [0-9.a-zµ]+\n" + end)))
            << r.out;
    }
    // Without -c the engine stays quiet.
    const e2e::Outcome quiet = run({"-i", "in", "-Xk-t"});
    // Without -c neither the verdict line nor the line -Xk-t adds reaches the console.
    EXPECT_EQ(quiet.out.find("Unspecified in"), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.find("Other, "), std::string::npos) << quiet.out;
}

}  // namespace
