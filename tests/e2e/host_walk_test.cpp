#include "e2e/harness.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::Workspace;
namespace fs = std::filesystem;

std::string pad(const std::string& field) {
    return field + std::string(field.size() < 100 ? 100 - field.size() : 0, ' ');
}
// The progress line of file n: the first file and the last (at 100%) hide
// the path, every other one shows it.
std::string first(int total, int percent) {
    return pad("") + "\rProcessing 1 of " + std::to_string(total) + " - " + std::to_string(percent) + "%: ";
}
std::string middle(const std::string& path, int n, int total, int percent) {
    return pad(path) + "\rProcessing " + std::to_string(n) + " of " + std::to_string(total) + " - " +
           std::to_string(percent) + "%: ";
}
std::string last(int n) {
    return pad(" ") + "\rProcessing " + std::to_string(n) + " of " + std::to_string(n) + "  100%: ";
}

const std::string kNotCounting =
    "Processing\u2026 Use -c to see the status of all files being processed to the console.\n";

// Splits off the completed-time line, whose whole seconds depend on where in
// its second the run started.
void expectRun(const e2e::Outcome& r, const std::string& walk, int fileCount, const std::string& label) {
    const std::regex tail("\nCompleted time " + e2e::kSecondsPattern + "\nFile count " + std::to_string(fileCount) +
                          "\n");
    ASSERT_GE(r.out.size(), walk.size()) << label;
    EXPECT_EQ(r.out.substr(0, walk.size()), walk) << label;
    EXPECT_TRUE(std::regex_match(r.out.substr(walk.size()), tail)) << label << "\n" << r.out;
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(r.status, 0) << label;
}

// tree/ (baseDepth 1):
//   B/b1.txt  B/deep/d1.txt  a.txt  big.bin (100,000,000 bytes)  c/c1.txt
//   edge.bin (99,999,999 bytes)  empty.bin (0 bytes)  link -> B
// Listed in this order; a link counts as a file and is not descended, a file
// too large for the engine is handed on for its error row, an empty one is
// not.
void makeTree(const fs::path& work) {
    for (const char* f : {"tree/B/b1.txt", "tree/B/deep/d1.txt", "tree/a.txt", "tree/c/c1.txt"}) {
        e2e::writeFile(work / f, f);
    }
    e2e::sparseFile(work / "tree/big.bin", 100'000'000);
    e2e::sparseFile(work / "tree/edge.bin", 99'999'999);
    e2e::sparseFile(work / "tree/empty.bin", 0);
    fs::create_directory_symlink("B", work / "tree/link");
}

TEST(Walk, DepthWindowSizeBoundsAndOrderFromLastToFirst) {
    Workspace ws;
    makeTree(ws.work());
    const std::string est = "Estimating... ";
    struct Case {
        std::string levels;
        std::string walk;
        int files;
    } cases[] = {
        // link, edge.bin, big.bin, a.txt
        {"0", est + first(4, 25) + middle("tree/edge.bin", 2, 4, 50) + middle("tree/big.bin", 3, 4, 75) + last(4), 4},
        {"-2", est + first(4, 25) + middle("tree/edge.bin", 2, 4, 50) + middle("tree/big.bin", 3, 4, 75) + last(4), 4},
        // link, edge.bin, c/c1.txt, big.bin, a.txt, B/b1.txt
        {"1",
         est + first(6, 15) + middle("tree/edge.bin", 2, 6, 35) + middle("tree/c/c1.txt", 3, 6, 50) +
             middle("tree/big.bin", 4, 6, 65) + middle("tree/a.txt", 5, 6, 85) + last(6),
         6},
        // link, edge.bin, c/c1.txt, big.bin, a.txt, B/deep/d1.txt, B/b1.txt
        {"15",
         est + first(7, 15) + middle("tree/edge.bin", 2, 7, 30) + middle("tree/c/c1.txt", 3, 7, 45) +
             middle("tree/big.bin", 4, 7, 55) + middle("tree/a.txt", 5, 7, 70) + middle("tree/B/deep/d1.txt", 6, 7, 85) +
             last(7),
         7},
    };
    for (const auto& c : cases) {
        expectRun(ws.run({"-x", "-c", "-i", "tree", "-L", c.levels}), c.walk, c.files, "-L " + c.levels);
    }
    expectRun(ws.run({"-x", "-i", "tree/"}), kNotCounting, 4, "without -c");
}

TEST(Walk, AFileInputIsHandedOnWhateverItsSize) {
    Workspace ws;
    makeTree(ws.work());
    fs::create_symlink("a.txt", ws.work() / "tree/to-a");
    for (const char* f : {"tree/a.txt", "tree/empty.bin", "tree/big.bin", "tree/to-a"}) {
        expectRun(ws.run({"-x", "-c", "-i", f}), "Estimating... " + first(1, 100), 1, f);
    }
}

// A time zone in which it is now 15 o'clock: the hour of a run started now
// is 15, or 16 should the hour turn meanwhile.
std::string afternoonZone() {
    const time_t now = ::time(nullptr);
    tm utc{};
    ::gmtime_r(&now, &utc);
    int east = (15 - utc.tm_hour + 24) % 24;
    if (east > 12) east -= 24;
    return "PMT" + std::to_string(-east);  // the offset counted west, as TZ takes it
}

// The files a run handed on, each by its path below the workspace's
// working folder (links resolved): the summary report's File_Path column,
// and the error report's path with its message.
std::set<std::string> handedOn(const fs::path& cwd, const fs::path& reports, const fs::path& work) {
    const fs::path base = fs::canonical(work);
    const auto below = [&](const std::string& path) {
        return fs::weakly_canonical(cwd / path).lexically_relative(base).string();
    };
    std::set<std::string> files;
    const std::string stem = e2e::reportStem();
    const std::vector<std::string> summary = e2e::split(e2e::readFile(reports / (stem + "_Summary.csv")), '\n');
    for (size_t i = 1; i < summary.size(); ++i) {
        if (summary[i].empty()) continue;
        const std::string path = e2e::split(summary[i], '\t').at(3);
        files.insert(below(path.substr(1, path.size() - 2)));
    }
    const std::vector<std::string> errors = e2e::split(e2e::readFile(reports / (stem + "_Error.csv")), '\n');
    for (size_t i = 1; i < errors.size(); ++i) {
        const size_t sep = errors[i].find("\" , \"");
        if (sep == std::string::npos) continue;
        files.insert(below(errors[i].substr(1, sep - 1)) + ": " + errors[i].substr(sep + 5, errors[i].size() - sep - 6));
    }
    return files;
}

// The hour of each report date in the summary report and the run log's
// last row.
std::vector<std::string> reportHours(const fs::path& reports, const fs::path& runLog) {
    const std::regex date(R"(^\d\d/\d\d/\d{4} (\d\d)[:;]\d\d[:;]\d\d\.\d{3}(\t|,))");
    std::vector<std::string> hours;
    std::vector<std::string> rows = e2e::split(e2e::readFile(reports / (e2e::reportStem() + "_Summary.csv")), '\n');
    const std::vector<std::string> log = e2e::split(e2e::readFile(runLog), '\n');
    if (log.size() >= 2) rows.push_back(log[log.size() - 2]);
    for (const std::string& row : rows) {
        std::smatch m;
        if (std::regex_search(row, m, date)) hours.push_back(m[1]);
    }
    return hours;
}

// How the same folder may be written, and what a run may meet in it. The
// folder ab/ holds a run log of its own, so that a run inside it lists the
// same files as one from outside.
//   ab/Sorvane.log  ab/a.txt  ab/big.bin (100,000,000 bytes)
//   ab/sub1/c.txt  ab/sub1/deep/d.txt  ab/sub2/e.txt
//   lnk -> ab  to-sub1 -> ab/sub1
//   guarded/open.txt  guarded/locked/hidden.txt (locked: no permissions)
TEST(Walk, TheFolderNamedIsTheFolderScanned) {
    Workspace ws;
    const fs::path& work = ws.work();
    e2e::writeFile(work / "ab/Sorvane.log", "\"Date\",\"Completed\",\"Path\"\n");
    for (const char* f : {"ab/a.txt", "ab/sub1/c.txt", "ab/sub1/deep/d.txt", "ab/sub2/e.txt", "guarded/open.txt",
                          "guarded/locked/hidden.txt"}) {
        e2e::writeFile(work / f, f);
    }
    e2e::sparseFile(work / "ab/big.bin", 100'000'000);
    fs::create_directory_symlink("ab", work / "lnk");
    fs::create_directory_symlink("ab/sub1", work / "to-sub1");
    // Within reach of an unprivileged run, all but the locked folder.
    fs::permissions(ws.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(work, fs::perms::all);
    fs::permissions(work / "guarded/locked", fs::perms::none);
    struct Restore {
        fs::path locked;
        ~Restore() { fs::permissions(locked, fs::perms::owner_all); }
    } restore{work / "guarded/locked"};
    std::string whyNot;
    const std::optional<e2e::Start> asUser = e2e::unprivileged(ws, whyNot);

    const std::string tooLarge = ": Error: File is too large for analysis";
    const std::set<std::string> level0 = {"ab/Sorvane.log", "ab/a.txt", "ab/big.bin" + tooLarge};
    std::set<std::string> level1 = level0;
    level1.insert({"ab/sub1/c.txt", "ab/sub2/e.txt"});
    const auto ran = [](const std::string& totals) {
        return e2e::kStartLine + kNotCounting + "\nCompleted time <t>\n" + totals + "\n";
    };
    const std::string totals0 = "Total 3, Good 0, Malicious 0, Suspicious 0, Low 0, Unspecified 2, Unknown 1";
    const std::string totals1 = "Total 5, Good 0, Malicious 0, Suspicious 0, Low 0, Unspecified 4, Unknown 1";
    const std::string twoFiles = "Total 2, Good 0, Malicious 0, Suspicious 0, Low 0, Unspecified 2, Unknown 0";
    const std::string oneFile = "Total 1, Good 0, Malicious 0, Suspicious 0, Low 0, Unspecified 1, Unknown 0";
    const std::string denied = " cannot be read: " + platform::errorText(EACCES) + "\n";
    const std::string absolute = work.string();

    enum class As { root, unprivileged, afternoon };
    struct Case {
        std::string label;
        std::string cwd;  // below the working folder
        std::vector<std::string> args;
        As as;
        std::string out;  // the completed time shown as <t>
        std::string err;
        int status;
        std::set<std::string> files;
    } cases[] = {
        {"a two-letter name", "", {"-i", "ab", "-L", "1"}, As::root, ran(totals1), "", 0, level1},
        {"a two-letter name, -L 0", "", {"-i", "ab"}, As::root, ran(totals0), "", 0, level0},
        {"doubled separators", "", {"-i", "ab//", "-L", "1"}, As::root, ran(totals1), "", 0, level1},
        {"./x, -L 0", "", {"-i", "./ab"}, As::root, ran(totals0), "", 0, level0},
        {"x/../x", "", {"-i", "ab/../ab", "-L", "1"}, As::root, ran(totals1), "", 0, level1},
        {"an absolute path", "", {"-i", absolute + "/ab", "-L", "1"}, As::root, ran(totals1), "", 0, level1},
        {"an absolute path through ..", "", {"-i", absolute + "/../work/ab"}, As::root, ran(totals0), "", 0, level0},
        {".", "ab", {"-i", ".", "-L", "1"}, As::root, ran(totals1), "", 0, level1},
        {"., -L 0", "ab", {"-i", "."}, As::root, ran(totals0), "", 0, level0},
        {"a link to the folder", "", {"-i", "lnk", "-L", "1"}, As::root, ran(totals1), "", 0, level1},
        // The system takes ".." from where the link leads: ab/sub1/.., not
        // the working folder.
        {"a link, .. and a name", "", {"-i", "to-sub1/../sub1", "-L", "1"}, As::root, ran(twoFiles), "", 0,
         {"ab/sub1/c.txt", "ab/sub1/deep/d.txt"}},
        {"left-over arguments", "", {"-i", "ab/a.txt", "ab/sub1/c.txt", "-c"}, As::root,
         "\nWarning: An argument was not understood: ab/sub1/c.txt\n", "", 2, {}},
        {"an unreadable subfolder", "", {"-i", "guarded", "-L", "1"}, As::unprivileged, ran(oneFile),
         "Warning: Folder guarded/locked" + denied, 0, {"guarded/open.txt"}},
        {"an unreadable input", "", {"-i", "guarded/locked/hidden.txt"}, As::unprivileged, e2e::kStartLine,
         "Warning: Input guarded/locked/hidden.txt" + denied, 2, {}},
        {"an unreadable input folder", "", {"-i", "guarded/locked"}, As::unprivileged,
         e2e::kStartLine + kNotCounting, "Warning: Input guarded/locked/" + denied, 2, {}},
        {"an hour after noon", "", {"-i", "ab/a.txt"}, As::afternoon, ran(oneFile), "", 0, {"ab/a.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path reports = ws.root() / ("out" + std::to_string(++n));
        fs::create_directory(reports);
        fs::permissions(reports, fs::perms::all);
        e2e::Start start;
        if (c.as == As::unprivileged) {
            if (!asUser) {
                std::cout << "[  SKIPPED ] " << c.label << ": " << whyNot << "\n";
                continue;
            }
            start = *asUser;
        }
        if (c.as == As::afternoon) start.env.emplace_back("TZ", afternoonZone());
        std::vector<std::string> args = {"-o", reports.string()};
        const fs::path cwd = work / c.cwd;
        // A run that a warning ends before its work changes nothing: such
        // a run comes after a good one, whose reports it leaves as they are.
        std::map<std::string, std::string> before;
        if (c.status == 2) {
            std::vector<std::string> good = args;
            good.insert(good.end(), {"-i", "ab/a.txt", "-Xk-r"});
            ASSERT_EQ(e2e::run(work, good).status, 0) << c.label;
            before = e2e::folderContents(reports);
            ASSERT_EQ(before.size(), 5u) << c.label;  // three reports, the text-report folder and its report
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The run log that the runs as root made is the other user's to
        // write as well; one it could not open would end its run with 1.
        if (c.as == As::unprivileged && fs::exists(cwd / "Sorvane.log"))
            fs::permissions(cwd / "Sorvane.log", fs::perms::all);
        const e2e::Outcome r = e2e::run(cwd, args, start);
        const std::regex completed("\nCompleted time " + e2e::kSecondsPattern + "\n");
        EXPECT_EQ(std::regex_replace(r.out, completed, "\nCompleted time <t>\n"), c.out)
            << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_EQ(r.status, c.status) << c.label;
        if (c.status == 2) {
            EXPECT_EQ(e2e::folderContents(reports), before) << c.label;
        } else {
            EXPECT_EQ(handedOn(cwd, reports, work), c.files) << c.label;
        }
        if (c.as == As::afternoon) {
            // The analysis's date in the summary report and the run's start
            // in the run log.
            const std::vector<std::string> hours = reportHours(reports, cwd / "Sorvane.log");
            EXPECT_EQ(hours.size(), 2u) << c.label;
            for (const std::string& hour : hours) EXPECT_TRUE(hour == "15" || hour == "16") << hour;
        }
    }
    if (!asUser) GTEST_SKIP() << "the cases of unreadable folders and inputs: " << whyNot;
}

}  // namespace
