/*
 * Tests for the engine-report flattener, the builder of the tab-separated summary and version
 * rows, the recovery of version lines from the strings, the text for the text report, the
 * master-digest column and when the signature checker is called. Each test builds rows through the
 * fixture and then changes fields of `run_` (flags, `signatureCheck`, `masterDigestAnswer`) to
 * pick a branch. Rows are split with `cells` and checked by column index. A wrong tab or line end
 * therefore shows up as a wrong cell count, not only as a wrong value.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "plugin_qor/plugin_qor.hpp"
#include "plugin_qor/rows.hpp"
#include "plugin_qor/rows_test_support.hpp"

namespace {

using namespace rows_test;
using plugin_qor::buildRows;
using plugin_qor::flatten;

// The row builder reads the plugin's run state; each test starts from the
// state of a run without options.
class Rows : public ::testing::Test {
protected:
    // Wraps buildRows with the path "dir/a.exe", result code 3 and no strings. The report text is
    // built from `lines` by engineReport, and the third field of the result is left empty.
    plugin_qor::XkRows rows(const Lines& lines, const std::string& path = "dir/a.exe", int code = 3,
                            const std::string& strings = "") const {
        return buildRows(run_, path, xk::XkResult{code, engineReport(lines), "", strings});
    }

    // Declared before `run_` so that it is already built when `run_` is built from it; swapping
    // the two members would hand `run_` an unbuilt command line.
    platform::CommandLine commandLine_;
    plugin_qor::Run run_{commandLine_};
};

// Besides the pf/pf2 lines, the report holds raw quoted lines with an opening brace and a closing
// brace, and the flattener must take them apart too.
TEST_F(Rows, FlattenTakesEveryReportLineApart) {
    const std::string report = xk::pf("Xk Report:") + xk::pf2("Date: 2025-03-07 14:15:09 +0100 CET") +
                               xk::pf2("Name: a,b.exe") + xk::pf2("Gap:  a      b ") + xk::pf2("Wide: \xC2\xA0x\xE2\x80\x83y\xE3\x80\x80") +
                               "\"Block\":{\n" +
                               xk::pf2("Inner: {x}") + "    },\n" + xk::pf2("Name: later") +
                               xk::pf2("Bad: \xff\xfe") + "    \"Total Time\": \"2s\"\n";
    // The result acts as a map from key to value, so a key met twice keeps one entry.
    const plugin_qor::ReportFields f = flatten(report);
    const std::pair<const char*, const char*> expected[] = {
        {"Xk Report", ""},
        {"Date", "2025-03-07 14"},   // a value ends at its first colon
        {"Name", "later"},           // a later line wins
        {"Gap", "a  b"},             // four blanks go, six leave two
        {"Wide", "x\xE2\x80\x83y"},    // white space beyond ASCII is trimmed too
        {"Block", ""},
        {"Inner", "x"},
        {"Bad", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"Total Time", "2s"},
    };
    // count is asserted before at so that a missing key stops the case with its name instead of
    // throwing out of the test.
    for (const auto& [key, value] : expected) {
        ASSERT_TRUE(f.count(key)) << key;
        EXPECT_EQ(f.at(key), value) << key;
    }
    // Nine expected entries and nine in the result: both "Name" lines collapse into one, and no
    // stray key comes from the braces or the last line.
    EXPECT_EQ(f.size(), std::size(expected));
}

// The first check cuts a two-byte character whole; keeping only its first byte would leave a
// broken sequence in the value.
TEST_F(Rows, FlattenDropsOnlyTheLastCharacter) {
    // A report whose last character is not a line end loses that character,
    // whole, even when it is several bytes long.
    EXPECT_EQ(flatten("\"K\":\"v\xC3\xA9\xC3\xA9").at("K"), "v\xC3\xA9");
    // With a line end last, the dropped character is that line end, so "abc" keeps all three
    // letters.
    EXPECT_EQ(flatten("\"K\":\"abc\n").at("K"), "abc");
}

// Each text here must throw Failure instead of returning fields, so a caller of flatten has to
// handle the exception.
TEST_F(Rows, FlattenRejectsItemsWithoutAKey) {
    const std::string head = xk::pf("Xk Report:");
    const std::string tail = "    \"Total Time\": \"1s\"\n";
    const std::pair<const char*, std::string> bad[] = {
        {"a line without a colon", head + "    \"no colon here\",\n" + tail},
        {"two empty lines leave an empty item", head + "\n\n" + tail},
        {"the text begins with a line end", "\n" + head + tail},
        {"the text ends with two line ends", head + tail + "\n"},
    };
    // The `what` text is streamed into the failure message, so a case that does not throw is
    // named.
    for (const auto& [what, report] : bad) EXPECT_THROW(flatten(report), plugin_qor::Failure) << what;
    EXPECT_NO_THROW(flatten(head + "\n" + tail));  // one empty line: two commas become one
}

// The expected rows fix the column layout that later tests use by index. Summary column 1 is the
// verdict, 2 the file name, 3 the quoted path, 5 the extension, 10 entropy, 11 the YARA count, 12
// the packer, 14 the PDB path, 18 the SHA, 19 to 21 the checker and 22 the master digest.
TEST_F(Rows, SummaryAndVersionRowsOfAnExecutable) {
    const plugin_qor::XkRows r = rows(peLines());
    EXPECT_EQ(r.summaryRow,
              "03/07/2025 02:15:09.123\t\" suspicious\"\ta.exe\t\"dir/a.exe\"\t\t\".exe\"\t\"-\"\tMZ\t4d5a9000\t2048\t"
              "6.123456\t1\t\"UPX\"\t0\t\t\t\t16427\t" + kSha + "\tDNA\tfalse\tDNA\tDNA");
    EXPECT_EQ(r.versionRow,
              "\"Foo Corp\"\t\"DNA\"\t\"1.2.3\"\t\"DNA\"\t\"DNA\"\t\"DNA\"\t\"DNA\"\t\"DNA\"\t\"DNA\"\t\"DNA\"\t"
              "\"DNA\"\t\"DNA\"");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.md, "DNA");
    // 23 cells means the row holds exactly 22 tabs; any tab that leaks in from a value would
    // change this count.
    EXPECT_EQ(cells(r.summaryRow).size(), 23u);
    EXPECT_EQ(cells(r.versionRow).size(), 12u);
}

TEST_F(Rows, ColumnsThatDependOnPathAndReport) {
    enum Row { Summary, Version };
    // Each case gives the row, one column index, that column's expected cell and the total cell
    // count. The count exposes a shift: a comma in the path yields 24 cells, with File_Path split
    // over columns 3 and 4.
    struct Case {
        const char* what;
        std::string path;
        Lines lines;
        Row row;
        size_t column;
        std::string cell;
        size_t columns;
    } cases[] = {
        {"comma in the path splits File_Path", "dir/a,b.exe", peLines(), Summary, 3, "\"dir/a", 24},
        {"comma in the path, second half", "dir/a,b.exe", peLines(), Summary, 4, "b.exe\"", 24},
        {"brackets in the path go", "dir/[x]a.exe", peLines(), Summary, 3, "\"dir/xa.exe\"", 23},
        {"no extension", "dir/README", peLines(), Summary, 5, "\"DNA\"", 23},
        {"a dot in a folder is no extension", "d.x/README", peLines(), Summary, 5, "\"DNA\"", 23},
        {"backslash separates elements", "d.x\\README", peLines(), Summary, 5, "\"DNA\"", 23},
        {"last dot wins", "dir/a.tar.gz", peLines(), Summary, 5, "\".gz\"", 23},
        {"the last likely decides", "dir/unlikely.exe", peLines("unlikely.exe"), Summary, 1, "\" good\"", 23},
        {"empty level word", "dir/a.exe", with(peLines(), "Xk Result", "'a.exe', is likely ."), Summary, 1,
         "\" \"", 23},
        {"low with its reason", "dir/a.exe", with(peLines(), "Xk Result", "'a.exe', is likely low - Entropy."),
         Summary, 1, "\" low - Entropy\"", 23},
        {"no full stop after the word", "dir/a.exe", with(peLines(), "Xk Result", "'a.exe' is likely good"),
         Summary, 1, "\" good\"", 23},
        {"no packer line", "dir/a.pdf", without(peLines(), "FilePacker"), Summary, 12, "\"DNA\"", 23},
        {"no YARA line", "dir/a.pdf", without(peLines(), "YaraCount"), Summary, 11, "", 23},
        {"brackets in a report value go", "dir/a.exe", with(peLines(), "Entropy", "[7]"), Summary, 10, "7", 23},
        {"version value cut at a colon", "dir/a.exe", with(peLines(), "CompanyName", "Foo: Bar"), Version, 0,
         "\"Foo\"", 12},
        {"version brackets become quotes", "dir/a.exe", with(peLines(), "CompanyName", "a[b]c"), Version, 0,
         "\"a\"b\"c\"", 12},
    };
    // The name of the "unlikely" case is its file name as well.
    cases[7].lines = with(cases[7].lines, "Xk Result", "'unlikely.exe', is likely good.");
    for (const Case& c : cases) {
        const plugin_qor::XkRows r = rows(c.lines, c.path);
        const std::vector<std::string> got = cells(c.row == Summary ? r.summaryRow : r.versionRow);
        // The count is asserted before indexing, so `got[c.column]` never reads past the end of a
        // short row.
        ASSERT_EQ(got.size(), c.columns) << c.what;
        EXPECT_EQ(got[c.column], c.cell) << c.what;
    }
}

// Names and values from outside the program: each file keeps its one row,
// with the header's columns, whatever bytes they hold.
TEST_F(Rows, OutsideTextsCannotSplitOrShiftTheRow) {
    enum Row { Summary, Version };
    // These cases carry no column count, since every outside text must leave exactly 23 summary
    // and 12 version cells.
    struct Case {
        const char* what;
        std::string path;
        Lines lines;
        Row row;
        size_t column;
        std::string cell;
    } cases[] = {
        {"a short name before a colon", "dir/a:b", peLines("a:b"), Summary, 2, "a:b"},
        {"a long name before a colon", "dir/Algorithm::Diff.3pm.gz", peLines("Algorithm::Diff.3pm.gz"), Summary, 2,
         "Algorithm::Diff.3pm.gz"},
        {"the verdict after a name with colons", "dir/a:b", peLines("a:b"), Summary, 1, "\" suspicious\""},
        {"a version value still ends at its colon", "dir/a:b", with(peLines("a:b"), "CompanyName", "Foo: Bar"),
         Version, 0, "\"Foo\""},
        {"control bytes in the path", "dir/a\tb\nc\rd", peLines("a\\x09b\\x0Ac\\x0Dd"), Summary, 3,
         "\"dir/a\\x09b\\x0Ac\\x0Dd\""},
        {"a quote in the path", "dir/\"a.exe", peLines("\\x22a.exe"), Summary, 3, "\"dir/\\x22a.exe\""},
        {"a quote at the end of the path", "dir/a\"", peLines("a\\x22"), Summary, 3, "\"dir/a\\x22\""},
        {"a quote in the extension", "dir/a.\"\"", peLines("a.\\x22\\x22"), Summary, 5, "\".\\x22\\x22\""},
        {"invalid UTF-8 in the path", "dir/\xFF" "a", peLines("\\xFFa"), Summary, 3, "\"dir/\\xFFa\""},
        {"a TAB in a version value", "dir/a.exe", with(peLines(), "CompanyName", "Foo\tBar"), Version, 0,
         "\"Foo\\x09Bar\""},
        {"a control byte in the PDB path", "dir/a.exe", with(peLines(), "PDB Path", "a\x1b.pdb"), Summary, 14,
         "a\\x1B.pdb"},
    };
    // The file name given to peLines is written the way the report prints it, with control bytes
    // and quotes as \xNN escapes, and the cell must keep that escaped form.
    for (const Case& c : cases) {
        const plugin_qor::XkRows r = rows(c.lines, c.path);
        // An empty summary row is how the failure result looks, so the case stops here before
        // splitting nothing into cells.
        ASSERT_FALSE(r.summaryRow.empty()) << c.what;
        const std::vector<std::string> summary = cells(r.summaryRow);
        const std::vector<std::string> version = cells(r.versionRow);
        ASSERT_EQ(summary.size(), 23u) << c.what;
        ASSERT_EQ(version.size(), 12u) << c.what;
        EXPECT_EQ((c.row == Summary ? summary : version)[c.column], c.cell) << c.what;
        // Counts bytes below 0x20 other than TAB, and 0x7F. Where char is signed, bytes of 0x80
        // and up are negative and skipped by `b >= 0`, so UTF-8 text is not counted.
        for (const std::string* row : {&r.summaryRow, &r.versionRow})
            EXPECT_EQ(std::count_if(row->begin(), row->end(),
                                    [](char b) { return (b >= 0 && b < 0x20 && b != '\t') || b == 0x7F; }),
                      0)
                << c.what;
    }

    // The checker's answer is outside text too.
    run_.sigEnabled = run_.checkerVerified = run_.optSigcheck = true;
    // The checker's third field holds a TAB and a CR. These flags on the default MZ report make
    // the checker run, and its text reaches column 21.
    run_.signatureCheck = [](const std::string&) { return plugin_qor::CheckerColumns{"Signed", false, "3\t/72\r"}; };
    const std::vector<std::string> checked = cells(rows(peLines()).summaryRow);
    ASSERT_EQ(checked.size(), 23u);
    EXPECT_EQ(checked[21], "3\\x09/72\\x0D");
}

TEST_F(Rows, ReportsWithoutAUsableVerdict) {
    // The fixed result for a report with no usable verdict: code 7, md "DNA" and no rows, so
    // nothing is written to the row reports.
    const plugin_qor::XkRows failure = plugin_qor::failureResult();
    EXPECT_EQ(failure.text, "Warning: unable to analyze file.");
    EXPECT_EQ(failure.code, 7);
    EXPECT_EQ(failure.md, "DNA");
    EXPECT_TRUE(failure.versionRow.empty() && failure.summaryRow.empty());

    // Each of these returns the failure result instead of throwing.
    const std::pair<const char*, std::string> failed[] = {
        {"empty report", ""},
        {"no verdict line", engineReport(without(peLines(), "Xk Result"))},
        {"verdict shorter than 8 bytes", engineReport(with(peLines(), "Xk Result", "1234567"))},
    };
    for (const auto& [what, report] : failed) {
        // Code 0 goes in and code 7 comes out, so the failure result replaces the engine's code.
        const plugin_qor::XkRows r = buildRows(run_, "dir/a.exe", xk::XkResult{0, report, "", ""});
        EXPECT_EQ(r.text, failure.text) << what;
        EXPECT_EQ(r.code, 7) << what;
        EXPECT_TRUE(r.summaryRow.empty()) << what;
    }
    // Eight bytes are enough to be a verdict, but without "likely" it has no word.
    EXPECT_THROW(rows(with(peLines(), "Xk Result", "12345678")), plugin_qor::Failure);
    // Unlike the cases above, these verdicts reach the word parser and throw, so a caller of
    // buildRows meets both a failure result and a Failure exception.
    EXPECT_THROW(rows(with(peLines(), "Xk Result", "'a.exe', is good.")), plugin_qor::Failure);
}

// vsi searches the strings only when the report's VSInfo is "2"; the other values tried, and a
// report without VSInfo, give an empty text.
TEST_F(Rows, VersionLinesFromTheStringsWhenTheResourceFailed) {
    // Key names are glued to their values, and each value loses its last character:
    // "CompanyNameBar IncL" gives "Bar Inc". One string can give two keys:
    // "FileVersion9.9ProductVersion8.8x" gives FileVersion "9.9ProductVersion8.8" and
    // ProductVersion "8.8". "noise" gives nothing.
    const std::string strings = "\n\"Xk Strings\":\"\"\n    \"CompanyNameBar IncL\"\n"
                                "    \"FileVersion9.9ProductVersion8.8x\"\n    \"CommentsaCommentsb\"\n    \"noise\"\n";
    const std::string expected = xk::pf2("CompanyName: Bar Inc") + xk::pf2("FileVersion: 9.9ProductVersion8.8") +
                                 xk::pf2("ProductVersion: 8.8") + xk::pf2("Comments: ");
    const Lines failed = with(peLines(), "VSInfo", "2");
    EXPECT_EQ(plugin_qor::vsi(strings, engineReport(failed)), expected);
    for (const char* status : {"0", "1", "22"})
        EXPECT_EQ(plugin_qor::vsi(strings, engineReport(with(peLines(), "VSInfo", status))), "") << status;
    EXPECT_EQ(plugin_qor::vsi(strings, engineReport(without(peLines(), "VSInfo"))), "");

    // The found values replace the engine's in the version row.
    const std::vector<std::string> version = cells(rows(failed, "dir/a.exe", 3, strings).versionRow);
    // Version columns 0, 2 and 8 take the recovered CompanyName, FileVersion and ProductVersion.
    EXPECT_EQ(version[0], "\"Bar Inc\"");
    EXPECT_EQ(version[2], "\"9.9ProductVersion8.8\"");
    EXPECT_EQ(version[8], "\"8.8\"");
    // Strings of 5 bytes or less are not searched.
    EXPECT_EQ(cells(rows(failed, "dir/a.exe", 3, "\n\"Co\"").versionRow)[0], "\"Foo Corp\"");
}

// With strings on, both text flags give report plus strings, the report flag alone gives the
// report, and any other setting gives the strings. With strings off and neither flag set, the text
// is the report.
TEST_F(Rows, TextForTheTextReport) {
    const std::string strings = "\n\"Xk Strings\":\"\"\n    \"hello\"\n";
    const std::string report = engineReport(peLines());
    struct Case {
        bool reportText, stringsText, stringsOn;
        std::string text;
    } cases[] = {
        {true, true, true, report + strings},
        {true, false, true, report},
        {false, true, true, strings},
        {false, false, true, strings},
        {false, false, false, report},
    };
    for (const Case& c : cases) {
        run_.reportText = c.reportText;
        run_.stringsText = c.stringsText;
        run_.stringsOn = c.stringsOn;
        // The flags are streamed into the message as 1s and 0s so a failing case can be found.
        EXPECT_EQ(buildRows(run_, "a.exe", xk::XkResult{3, report, "", strings}).text, c.text)
            << c.reportText << c.stringsText << c.stringsOn;
    }
    // The version lines found in the strings are part of the report text.
    run_.reportText = true;
    // `run_` keeps the last case's flags (strings off), so only the report flag is in force here,
    // and the recovered line is appended to the report.
    const std::string failed = engineReport(with(peLines(), "VSInfo", "2"));
    const std::string vstrings = "\n    \"CompanyNameBar IncL\"\n";
    EXPECT_EQ(buildRows(run_, "a.exe", xk::XkResult{3, failed, "", vstrings}).text,
              failed + xk::pf2("CompanyName: Bar Inc"));
}

TEST_F(Rows, MasterDigestColumn) {
    std::string asked;
    const plugin_qor::DigestKeys* askedIn = nullptr;
    // Records the digest and the address of the list it is given, so the test can see what was
    // asked and in which list.
    run_.masterDigestAnswer = [&](const plugin_qor::DigestKeys& list, const std::string& sha) {
        asked = sha;
        askedIn = &list;
        return std::string("False");
    };
    // mdEnabled starts off, so column 22 stays "DNA" and the callback is never called.
    EXPECT_EQ(cells(rows(peLines()).summaryRow)[22], "DNA");
    EXPECT_TRUE(asked.empty());
    run_.mdEnabled = true;
    // The digest is looked up in the list the row builder is given.
    const plugin_qor::DigestKeys list;
    const plugin_qor::XkRows r = buildRows(run_, "dir/a.exe", xk::XkResult{3, engineReport(peLines()), "", ""}, "-", list);
    EXPECT_EQ(asked, kSha);
    EXPECT_EQ(askedIn, &list);
    EXPECT_EQ(cells(r.summaryRow)[22], "False");
    // The md field carries the same answer as column 22.
    EXPECT_EQ(r.md, "False");
    rows(without(peLines(), "SHA256"));
    // `asked` was kSha before this call, so an empty value proves the callback was called with an
    // empty digest rather than skipped.
    EXPECT_EQ(asked, "");
}

TEST_F(Rows, CheckerRunsOnlyInTheModeInForce) {
    int calls = 0;
    run_.signatureCheck = [&](const std::string& path) {
        ++calls;
        EXPECT_EQ(path, "dir/a.exe");
        // Returns a true flag, so the middle checker cell reads "true" when the checker runs;
        // otherwise it reads "false".
        return plugin_qor::CheckerColumns{"Signed", true, "0|70"};
    };
    run_.masterDigestAnswer = [](const plugin_qor::DigestKeys&, const std::string&) { return std::string("True"); };
    struct Case {
        const char* what;
        bool enabled, verified, plain, v, va, vf, md;
        const char* majic;
        int code;
        bool runs;
    } cases[] = {
        {"plain on an executable", true, true, true, false, false, false, false, "MZ ", 1, true},
        {"plain on a PDF", true, true, true, false, false, false, false, "PDF", 1, true},
        {"plain on an Office file", true, true, true, false, false, false, false, "MOX", 1, true},
        {"plain on an ELF file", true, true, true, false, false, false, false, "ELF", 5, false},
        {"plain on an unknown kind", true, true, true, false, false, false, false, "UNK", 5, false},
        {"not set up", false, true, true, false, false, false, false, "MZ ", 1, false},
        {"not verified", true, false, true, false, false, false, false, "MZ ", 1, false},
        {"all files with the query", true, true, true, true, false, false, false, "MZ ", 1, true},
        {"alerts only, low file", true, true, true, true, true, false, false, "MZ ", 2, false},
        {"alerts only, suspicious file", true, true, true, false, true, false, false, "MZ ", 3, true},
        {"alerts win over master digest", true, true, false, false, true, true, true, "MZ ", 5, true},
        {"master digest without the list", true, true, false, false, false, true, false, "MZ ", 5, false},
        {"master digest, file in the list", true, true, false, true, false, true, true, "MZ ", 5, false},
    };
    for (const Case& c : cases) {
        run_.sigEnabled = c.enabled;
        run_.checkerVerified = c.verified;
        run_.optSigcheck = c.plain;
        run_.optSigcheckV = c.v;
        run_.optSigcheckVA = c.va;
        run_.optSigcheckVF = c.vf;
        run_.mdEnabled = c.md;
        // Reset for each case, because the checker lambda keeps counting across cases.
        calls = 0;
        const std::vector<std::string> got =
            cells(rows(with(peLines(), "Majic", c.majic), "dir/a.exe", c.code).summaryRow);
        EXPECT_EQ(calls, c.runs ? 1 : 0) << c.what;
        // When the checker does not run, columns 19 to 21 hold "DNA", "false" and "DNA".
        const std::vector<std::string> want =
            c.runs ? std::vector<std::string>{"Signed", "true", "0|70"} : std::vector<std::string>{"DNA", "false", "DNA"};
        EXPECT_EQ(std::vector<std::string>(got.begin() + 19, got.begin() + 22), want) << c.what;
    }
    // The master-digest mode runs for a file that is not in the list.
    run_.masterDigestAnswer = [](const plugin_qor::DigestKeys&, const std::string&) { return std::string("False"); };
    // The other flags carry over from the last case, so only the answer changes; "False" now lets
    // the checker run.
    run_.optSigcheckVF = run_.mdEnabled = true;
    calls = 0;
    rows(peLines());
    EXPECT_EQ(calls, 1);
}

}  // namespace
