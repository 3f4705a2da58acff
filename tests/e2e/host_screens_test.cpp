/*
 * Tests the program's early exits and its run log: the usage and version screens, parse errors, a
 * missing input, the making of the output folder, and the rows the log gains. Each case starts the
 * built program through a Workspace and compares its standard output byte for byte with texts
 * assembled from the shared usage fragments and kStartLine. It then checks which of Reports and
 * Sorvane.log exist afterwards. Most cases get a fresh workspace. The run-log test reuses one, so
 * that its rows pile up and each case checks only what it appended.
 */
#include "e2e/harness.hpp"
#include "platform/platform.hpp"
#include "support/usage_text.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using e2e::kStartLine;
using e2e::Workspace;
using testsupport::kCheckerMissing;
using testsupport::kDigest;
using testsupport::kDigestMissing;
using testsupport::kHostUsage;
using testsupport::kPluginUsageTop;
namespace fs = std::filesystem;

// No checker is installed in these workspaces, so the plugin part of the usage always carries the
// checker-missing line.
const std::string kPluginUsageHead = kPluginUsageTop + kCheckerMissing + "\n";
// With -x the usage has no start line and no plugin part, as the cases {"-h", "-x"} and {"-x",
// "-H", "-V"} expect.
const std::string kUsageNoPlugins = "Usage of Sorvane.exe:\n" + kHostUsage + "\n";
const std::string kUsage = kStartLine + "Usage of Sorvane.exe:\n" + kPluginUsageHead + kDigestMissing + "\n";
const std::string kVersion = kStartLine + "Xk v.3.5.16.2 " + SORVANE_NOTICE + "\n\n";
// Both warning texts begin with a newline; the status check below keys on that "\nWarning: "
// prefix to expect status 2.
const std::string kParseError = "\nWarning: A flag or parameter was not provided or is missing.\n";
const std::string kNotUnderstood = "\nWarning: An argument was not understood: ";
// Unlike the parse warnings, this one has no leading newline, so the Input test asserts status 2
// itself.
const std::string kMissing = "Warning: File missing or does not exist!\n";
const std::string kLogHeader =
    "\"Date\",\"Completed\",\"Path\",\"Level\",\"Total\",\"Good\",\"Malicious\",\"Suspicious\",\"Low\","
    "\"Unspecified\",\"Unknown\",\"Parameters\"\n";

// Brackets keep an empty argument visible in failure messages, e.g. {"-x", "-i", ""} gives
// "[-x][-i][]".
std::string label(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "[" + a + "]";
    return s;
}

// Screens and parse errors end before the output folder and the run log
// exist; a parse error with status 2.
TEST(Screens, UsageVersionAndParseErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-h"}, kUsage},
        {{"-H"}, kUsage},
        {{"-v", "-h"}, kUsage},
        {{"-h", "-x"}, kUsageNoPlugins},
        {{"-x", "-H", "-V"}, kUsageNoPlugins},
        {{"-v"}, kVersion},
        {{"--V"}, kVersion},
        {{"-x=false", "-v"}, kVersion},
        {{"-v", "-x"}, "0\n"},
        {{"-c", "-v", "-L", "3"}, kVersion},
        {{"-z"}, kParseError},
        {{"-L", "abc"}, kParseError},
        {{"-i"}, kParseError},
        {{"-help"}, kParseError},
        {{"-h=yes"}, kParseError},
        {{"-x", "-i", "tree", "-o"}, kParseError},
        {{"---v"}, kParseError},
        // A path given without "-i" is not the input, nor is anything behind it.
        {{"tree"}, kNotUnderstood + "tree\n"},
        {{"-c", "stray", "-i", "tree"}, kNotUnderstood + "stray\n"},
    };
    // A fresh workspace for each case, so that a Reports folder or log left by one case cannot
    // hide another's.
    for (const auto& c : cases) {
        Workspace ws;
        const e2e::Outcome r = ws.run(c.args);
        EXPECT_EQ(r.out, c.out) << label(c.args);
        EXPECT_EQ(r.err, "") << label(c.args);
        // Screens, including the bare "0\n" of {"-v", "-x"}, end with 0; only outputs that begin
        // with "\nWarning: " end with 2.
        EXPECT_EQ(r.status, c.out.starts_with("\nWarning: ") ? 2 : 0) << label(c.args);
        EXPECT_FALSE(fs::exists(ws.work() / "Reports")) << label(c.args);
        EXPECT_FALSE(fs::exists(ws.work() / "Sorvane.log")) << label(c.args);
    }
}

TEST(Screens, UsageListsTheMasterDigestPluginWhenItsListIsPresent) {
    Workspace ws;
    // An empty list file is enough for the usage to show the digest plugin as present.
    e2e::writeFile(ws.work() / "MasterDigest.txt", "");
    // A checker program the engine does not rate good stays unlisted.
    e2e::writeFile(ws.work() / "sigcheck64.exe", "not a checker\n");
    const e2e::Outcome r = ws.run({"-h"});
    // Only the digest part changes: the checker-missing line stays, since the written checker is
    // not listed.
    EXPECT_EQ(r.out, kStartLine + "Usage of Sorvane.exe:\n" + kPluginUsageHead + kDigest + "\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Input, MissingOrNotGivenEndsWithTheWarning) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, kStartLine + kMissing},
        {{"-i", "nothere"}, kStartLine + kMissing},
        {{"-x", "-i", "nothere/"}, kMissing},
        {{"-x", "-i", ""}, kMissing},
        // A path below a file does not exist either.
        {{"-i", "a.txt/x"}, kStartLine + kMissing},
        {{"-x", "-i", "a.txt/x/"}, kMissing},
    };
    for (const auto& c : cases) {
        Workspace ws;
        // The folder and the file exist, so "a.txt/x" checks a path below a real file rather than
        // a missing one.
        fs::create_directory(ws.work() / "tree");
        e2e::writeFile(ws.work() / "a.txt", "a file\n");
        const e2e::Outcome r = ws.run(c.args);
        EXPECT_EQ(r.out, c.out) << label(c.args);
        EXPECT_EQ(r.err, "") << label(c.args);
        EXPECT_EQ(r.status, 2) << label(c.args);
        // The output folder and the run log come before the input check.
        EXPECT_TRUE(fs::is_directory(ws.work() / "Reports")) << label(c.args);
        // The log holds only its header: a run that stops at the input check adds no row.
        EXPECT_EQ(e2e::readFile(ws.work() / "Sorvane.log"), kLogHeader) << label(c.args);
    }
}

TEST(OutputFolder, MadeOneLevelDeepOrTheRunEndsWithStatusOne) {
    // The reason texts expected at the end of the program's stderr line, one per failing case.
    const std::string noSuchFolder = "No such file or directory";
    const std::string belowAFile = "Not a directory";
    struct Case {
        std::vector<std::string> args;
        std::string made;    // empty: the creation must fail
        std::string reason;  // why it fails
    } cases[] = {
        {{"-x", "-o", "Current Folder"}, "Reports", ""},
        {{"-x", "-o", "out"}, "out", ""},
        {{"-x", "-o", "out/"}, "out", ""},
        {{"-o", "nope/sub"}, "", noSuchFolder},
        {{"-x", "-o", "nope/sub"}, "", noSuchFolder},
        {{"-x", "-o", ""}, "", noSuchFolder},
        // A folder below a file cannot be made: the run must not go on
        // without its reports.
        {{"-i", "in", "-o", "a.txt/sub"}, "", belowAFile},
    };
    for (const auto& c : cases) {
        Workspace ws;
        e2e::writeFile(ws.work() / "a.txt", "a file\n");
        e2e::writeFile(ws.work() / "in/b.txt", "a file to report\n");
        const e2e::Outcome r = ws.run(c.args);
        // The start line is printed unless -x comes first, so "-o nope/sub" alone still shows it.
        const bool plugins = c.args.front() != "-x";
        if (!c.made.empty()) {
            // Made, and then the run finds no input.
            EXPECT_EQ(r.status, 2) << label(c.args);
            EXPECT_EQ(r.err, "") << label(c.args);
            // Only folder names in the working folder count; e.g. "Current Folder" must yield
            // "Reports", and "out/" must yield "out" beside "in".
            std::set<std::string> made;
            for (const auto& e : fs::directory_iterator(ws.work())) {
                if (e.is_directory()) made.insert(e.path().filename().string());
            }
            EXPECT_EQ(made, (std::set<std::string>{"in", c.made})) << label(c.args);
            continue;
        }
        // The -o value is the last argument in each failing case; it is echoed in the failure line
        // and in the mkdir text.
        const std::string value = c.args.back();
        EXPECT_EQ(r.status, 1) << label(c.args);
        EXPECT_EQ(r.out, (plugins ? kStartLine : "") + "Sorvane.exe Failed to open output folder for writing: " +
                             value + "\n")
            << label(c.args);
        // The whole of stderr must be one line: a timestamp like "2024/01/02 03:04:05", then
        // "mkdir", a path and the reason.
        const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d mkdir .*: )" + c.reason + "\n");
        EXPECT_TRUE(std::regex_match(r.err, stamp)) << r.err;
        EXPECT_NE(r.err.find("mkdir " + value + ": "), std::string::npos) << r.err;
        // When the folder cannot be made, the run ends before the log is written.
        EXPECT_FALSE(fs::exists(ws.work() / "Sorvane.log")) << label(c.args);
    }
}

// Every report date a run started between two moments can show.
std::set<std::string> startDates(platform::Time before, platform::Time after) {
    std::set<std::string> dates;
    // One date per whole second, with one past after.sec for a date rounded up; e.g. before 10.4 s
    // and after 11.2 s give the dates for 10, 11 and 12.
    for (int64_t s = before.sec; s <= after.sec + 1; ++s) dates.insert(platform::reportDateText({s, 0}));
    return dates;
}

// One workspace for all cases, so the header must stay single while rows accumulate.
TEST(RunLog, HeaderOnceAndOneRowPerRunWithPlugins) {
    Workspace ws;
    fs::create_directory(ws.work() / "empty");
    // Group 1 captures the shown seconds so they can be bounded below.
    const std::string completed = "\nCompleted time ([0-9]+)s\n";
    const std::string bin = SORVANE_BIN;
    struct Case {
        std::vector<std::string> args;
        std::string out;     // a regular expression
        std::string row;     // after the date; empty when no row is due
    } cases[] = {
        {{"-x", "-i", "empty"},
         "Processing\u2026 Use -c to see the status of all files being processed to the console.\n" + completed +
             "File count 0\n",
         ""},
        {{"-i", "empty", "-L", "15"},
         "Sorvane\\.exe v\\.5\\.16\\.0 .*\nProcessing\u2026 Use -c to see the status of all files being processed "
         "to the console\\.\n" +
             completed + "Total 0, Good 0, Malicious 0, Suspicious 0, Low 0, Unspecified 0, Unknown 0\n",
         ",empty/,15,0,0,0,0,0,0,0,[" + bin + " -i empty -L 15]\n"},
        {{"-c", "-i", "empty/", "-L=-2"},
         "Sorvane\\.exe v\\.5\\.16\\.0 .*\nEstimating\\.\\.\\. " + completed +
             "Total 0, Good 0, Malicious 0, Suspicious 0, Low 0, Unspecified 0, Unknown 0\n",
         ",empty/,-2,0,0,0,0,0,0,0,[" + bin + " -c -i empty/ -L=-2]\n"},
    };
    // The expected log so far; every run must leave it as an untouched prefix.
    std::string log = kLogHeader;
    for (const auto& c : cases) {
        const platform::Time before = platform::now();
        const e2e::Outcome r = ws.run(c.args);
        const platform::Time after = platform::now();
        // The program's clock starts at a whole second, so the time it shows
        // can be up to a second above the time taken around it.
        const int64_t mostSeconds = (after - before + 999'999'999) / 1'000'000'000 + 1;
        std::smatch shown;
        EXPECT_TRUE(std::regex_match(r.out, shown, std::regex(c.out))) << label(c.args) << "\n" << r.out;
        // When the match fails there is no group to read, so the bound is skipped.
        if (!shown.empty()) {
            EXPECT_LE(std::stoll(shown[1]), mostSeconds) << r.out;
        }
        EXPECT_EQ(r.status, 0);
        const std::string now = e2e::readFile(ws.work() / "Sorvane.log");
        ASSERT_EQ(now.substr(0, log.size()), log) << label(c.args);
        const std::string added = now.substr(log.size());
        if (c.row.empty()) {
            EXPECT_EQ(added, "") << label(c.args);
            continue;
        }
        // Date (rounded to the second), the completed time, then the fixed columns.
        const size_t comma = added.find(',');
        const size_t afterTime = added.find(',', comma + 1);
        ASSERT_NE(afterTime, std::string::npos) << added;
        EXPECT_EQ(startDates(before, after).count(added.substr(0, comma)), 1u) << added;
        const std::string taken = added.substr(comma + 1, afterTime - comma - 1);
        // Only a plain count like "0s" passes; stoll then reads its leading digits.
        const bool wholeSeconds = std::regex_match(taken, std::regex("[0-9]+s"));
        EXPECT_TRUE(wholeSeconds) << added;
        if (wholeSeconds) {
            EXPECT_LE(std::stoll(taken), mostSeconds) << added;
        }
        // The rest starts at the second comma, which is why each expected row begins with ",".
        EXPECT_EQ(added.substr(afterTime), c.row) << label(c.args);
        // The next case checks its own addition against this log.
        log = now;
    }
}

}  // namespace
