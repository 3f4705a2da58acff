// Runs over a mixed folder of the fixtures, once with the analyses side by
// side and once with one file after another (the test hook
// SORVANE_WORKERS=1): console output, report files, text reports, counts and
// run log must be the same but for times, dates and the random names of the
// text reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "platform/platform.hpp"
#include "support/utf16.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::readFile;
using e2e::writeFile;

const fs::path kFixtures = SORVANE_FIXTURES;

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, sep);) out.push_back(part);
    return out;
}

std::string join(const std::vector<std::string>& parts, char sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, sep) : "") + parts[i];
    return out;
}

// A file the run wrote itself, met again by the walk: its digests and
// entropy follow the dates in it, so only what does not is compared.
bool isOwnReport(const std::string& name) {
    return name.find("_Report_") != std::string::npos || name.find("all-link") != std::string::npos;
}

std::string maskTimes(const std::string& text) {
    static const std::regex times(R"re("(Xk Report Date|Date|Total Time)": ?"[^"]*")re");
    return std::regex_replace(text, times, "\"$1\": \"<time>\"");
}

std::string maskTextReport(const std::string& text) {
    static const std::regex ownName(R"re("Name": ?"[^"]*(_Report_|all-link))re");
    if (!std::regex_search(text, ownName)) return maskTimes(text);
    std::string kept;
    for (const std::string& line : split(text, '\n')) {
        for (const char* key : {"\"Name\"", "\"Size\"", "\"Majic\"", "\"Xk Result\""})
            if (line.find(key) != std::string::npos) kept += line + "\n";
    }
    return kept;
}

class SideBySide : public ::testing::Test {
protected:
    // The mixed folder: executables, Office files (hostile ones among them,
    // whose readers write console lines), PDFs, files of many kinds and
    // plain bytes, nested.
    static void mixedFolder(const fs::path& in) {
        const auto copyAll = [](const fs::path& from, const fs::path& to, const std::vector<std::string>& exts) {
            fs::create_directories(to);
            for (const auto& e : fs::directory_iterator(from)) {
                const std::string ext = e.path().extension().string();
                if (std::find(exts.begin(), exts.end(), ext) != exts.end())
                    fs::copy_file(e.path(), to / e.path().filename());
            }
        };
        copyAll(kFixtures / "pe", in / "pe", {".exe", ".dll"});
        fs::create_directories(in / "pe" / "packed");
        fs::copy_file(kFixtures / "data" / "packed-upx.exe", in / "pe" / "packed" / "packed-upx.exe");
        copyAll(kFixtures / "oleparse", in / "office", {".doc", ".docm", ".docx", ".xlsm", ".zip"});
        copyAll(kFixtures / "xkpdf", in / "office" / "pdf", {".pdf"});
        fs::create_directories(in / "kinds");
        for (const char* f : {"coreutils.elf", "dpkg.deb", "gzip.gz", "magick.png", "qpdf.pdf", "sqlite3.sqlite",
                              "zip-word.docx", "zip-sheet.xlsx", "ustar.tar", "xz.xz"})
            fs::copy_file(kFixtures / "filekind" / f, in / "kinds" / f);
        copyAll(kFixtures / "ssdeep", in / "kinds" / "bytes", {".bin"});
    }

    // Everything a run leaves behind: status, console output and every file
    // in the working folder, times and dates masked; a text report stands
    // in the row that names it, by its content.
    std::string snapshot(const fs::path& work, const e2e::Outcome& r) const {
        static const std::regex completed("Completed time [^\n]*");
        std::string out = "status " + std::to_string(r.status) + "\nstdout\n" +
                          std::regex_replace(r.out, completed, "Completed time <t>") + "\nstderr\n" + r.err;

        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(work))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::map<std::string, std::vector<std::string>> textReports;  // by folder, in any order
        for (const fs::path& p : files) {
            const std::string rel = fs::relative(p, work).string();
            const std::string text = readFile(p);
            if (p.parent_path().filename().string().ends_with("_Folder")) {
                textReports[fs::relative(p.parent_path(), work).string()].push_back(maskTextReport(text));
            } else if (p.extension() == ".csv") {
                out += "\n== " + rel + "\n" + maskRows(work, text);
            } else if (p.filename() == "Sorvane.log") {
                std::string log;
                for (const std::string& line : split(text, '\n')) {
                    std::vector<std::string> fields = split(line, ',');
                    if (!line.starts_with("\"Date\"") && fields.size() > 2) fields[0] = fields[1] = "<time>";
                    log += join(fields, ',') + "\n";
                }
                out += "\n== " + rel + "\n" + log;
            } else {
                out += "\n== " + rel + " (" + std::to_string(text.size()) + " bytes)";
            }
        }
        for (auto& [folder, texts] : textReports) {
            std::sort(texts.begin(), texts.end());
            out += "\n== " + folder + ": " + std::to_string(texts.size()) + " text reports\n" + join(texts, '\n');
        }
        return out;
    }

    std::string maskRows(const fs::path& work, const std::string& text) const {
        std::string out;
        for (const std::string& line : split(text, '\n')) {
            std::vector<std::string> cells = split(line, '\t');
            if (line.starts_with("\"Date\"") || cells.size() < 23) {
                out += line + "\n";  // header and error rows hold no time
                continue;
            }
            cells[0] = "<date>";
            if (isOwnReport(cells[2]))
                for (size_t i = 10; i < 23; ++i) cells[i] = "<own>";
            if (cells.size() == 36 && cells[35] != "\"-\"") {
                const std::string name = cells[35].substr(1, cells[35].size() - 2);
                const fs::path report = fs::path(name).is_absolute() ? fs::path(name) : work / name;
                cells[35] = fs::exists(report) ? "<text>" + maskTextReport(readFile(report)) + "</text>" : "<gone>";
            }
            out += join(cells, '\t') + "\n";
        }
        return out;
    }

    struct Both {
        std::string one, many;  // the snapshots of the two runs
        std::string out;        // the console output of the run with one worker
    };
    // Runs args in the working folder as it stands, once with one worker and
    // once side by side, each from a copy of the same starting state that
    // `add` completes.
    Both bothWays(const std::vector<std::string>& args,
                  const std::function<void(const fs::path& work)>& add = {}) const {
        Both both;
        for (std::string* snap : {&both.one, &both.many}) {
            e2e::Workspace ws;
            fs::copy(start_.work(), ws.work(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            if (add) add(ws.work());
            e2e::Start start = how_;
            if (snap == &both.one) start.env.emplace_back("SORVANE_WORKERS", "1");
            const e2e::Outcome r = ws.run(args, start);
            *snap = snapshot(ws.work(), r);
            if (snap == &both.one) both.out = r.out;
        }
        return both;
    }

    e2e::Workspace start_;  // the starting state both runs copy
    e2e::Start how_;  // how both runs are started
};

TEST_F(SideBySide, MixedFolderWithCountTagsAndTextReports) {
    mixedFolder(start_.work() / "in");
    const Both r = bothWays({"-i", "in", "-L", "5", "-c", "-Xk-r", "-Xk-t"});
    EXPECT_EQ(r.one, r.many);
    // The run did what the comparison relies on: every file analysed, the
    // readers' console lines among the verdict lines.
    EXPECT_NE(r.out.find("\nTotal 53, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("infinite loop detected"), std::string::npos) << r.out;
    EXPECT_NE(r.one.find(": 53 text reports"), std::string::npos);
}

// Files past the engine's size limit are handed on in their turn, for their
// error rows.
TEST_F(SideBySide, FilesPastTheSizeLimitKeepTheirTurn) {
    mixedFolder(start_.work() / "in");
    // Made in each run's copy, since a copy would not keep them sparse.
    const auto big = [](const fs::path& work) {
        e2e::sparseFile(work / "in" / "kinds" / "big.bin", 100'000'000);
        e2e::sparseFile(work / "in" / "pe" / "huge.exe", 300'000'000, "MZ");
    };
    const Both r = bothWays({"-i", "in", "-L", "5", "-c"}, big);
    EXPECT_EQ(r.one, r.many);
    EXPECT_NE(r.out.find("\nTotal 55, "), std::string::npos) << r.out;
    EXPECT_NE(r.one.find("\n\"in/kinds/big.bin\" , \"Error: File is too large for analysis\"\n"), std::string::npos);
    EXPECT_NE(r.one.find("\n\"in/pe/huge.exe\" , \"Error: File is too large for analysis\"\n"), std::string::npos);
}

TEST_F(SideBySide, CheckerAndMasterDigestRunInTheWorkers) {
    mixedFolder(start_.work() / "in");
    fs::copy_file(SORVANE_CHECKER_STANDIN, start_.work() / "sigcheck64.exe");
    const std::string list = "\"0000000000000000000000000000000000000000000000000000000000000000,x\"\t1\r\n";
    writeFile(start_.work() / "MasterDigest.txt", "\xFF\xFE" + testsupport::utf16le(list));
    writeFile(start_.root() / "reply.txt", "\tVerified:\tSigned\r\n\tVT detection:\t3/72\r\n");
    how_.env.emplace_back("STANDIN_REPLY", (start_.root() / "reply.txt").string());
    const Both r = bothWays({"-i", "in", "-L", "5", "-c", "-sigcheck-va", "-md", "-Xk-r"});
    EXPECT_EQ(r.one, r.many);
    EXPECT_NE(r.one.find("\tSigned\tfalse\t3 of 72\tFalse"), std::string::npos) << r.one;
    EXPECT_NE(r.one.find("_Digest.csv"), std::string::npos);
}

// The report folder inside the input, holding an earlier run's reports,
// which are gone before the walk lists the folder; a link elsewhere in the
// input to one of them meets the report that this run writes, and is
// analysed as it stands after every earlier file is written out.
TEST_F(SideBySide, ReportFolderInsideTheInput) {
    mixedFolder(start_.work() / "in" / "aa");
    mixedFolder(start_.work() / "in" / "zz");
    ASSERT_EQ(start_.run({"-i", "in", "-L", "5", "-o", "in/out"}).status, 0);
    // A link elsewhere in the input to one of the reports is the report.
    const std::string all = e2e::reportStem() + "_All.csv";
    fs::create_symlink("../out/" + all, start_.work() / "in" / "zz" / "all-link.csv");
    const Both r = bothWays({"-i", "in", "-L", "5", "-o", "in/out", "-c"});
    EXPECT_EQ(r.one, r.many);
    // The 106 files and the link; not the earlier run's reports.
    EXPECT_NE(r.out.find("\nTotal 107, "), std::string::npos) << r.out;
    EXPECT_NE(r.one.find("\"in/zz/all-link.csv\""), std::string::npos);
    EXPECT_EQ(r.one.find("\"in/out/"), std::string::npos) << r.one;
}

// A walk over its own default report folder: the earlier run's reports and
// text reports are gone before the walk lists the folder, so the walk meets
// only the input's files and the run log, and the run's own reports, made
// after the listing, are not among them.
TEST_F(SideBySide, WalkOverItsOwnReportFolderMeetsNoEarlierReport) {
    mixedFolder(start_.work() / "in");
    ASSERT_EQ(start_.run({"-i", "in", "-L", "5", "-Xk-r"}).status, 0);
    const Both r = bothWays({"-i", ".", "-L", "5", "-c", "-Xk-r"});
    EXPECT_EQ(r.one, r.many);
    EXPECT_TRUE(r.out.ends_with("\nTotal 54, Good 6, Malicious 23, Suspicious 4, Low 1, Unspecified 20, Unknown 0\n"))
        << r.out;
    EXPECT_TRUE(r.one.starts_with("status 0\n")) << r.one;
    EXPECT_EQ(r.one.find("\"Reports/"), std::string::npos) << r.one;
    EXPECT_NE(r.one.find("<time>,<time>,./,5,54,6,23,4,1,20,0,["), std::string::npos) << r.one;
}

TEST_F(SideBySide, PluginWarningEndsTheRunAtTheFirstFile) {
    mixedFolder(start_.work() / "in");
    const Both r = bothWays({"-i", "in", "-L", "5", "-c", "-sigcheck"});
    EXPECT_EQ(r.one, r.many);
    EXPECT_TRUE(r.out.ends_with("Processing 1 of 53 - 0%: \nWarning: Plugin SigCheck not verified or authorized.\n"))
        << r.out;
}

}  // namespace
