#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sys/stat.h>

#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "plugin_qor/reports.hpp"
#include "plugin_qor/rows.hpp"
#include "plugin_qor/rows_test_support.hpp"
#include "support/file_size_limit.hpp"
#include "support/files.hpp"
#include "support/report_headers.hpp"
#include "support/temp_dir.hpp"
#include "support/utf16.hpp"

namespace {

namespace fs = std::filesystem;
using namespace rows_test;
using testsupport::kAllHeader;
using testsupport::kErrorHeader;
using testsupport::kSummaryHeader;
using testsupport::readFile;
using testsupport::writeFile;

const std::string kSep(1, platform::kSep);

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

std::string host() {
    std::string h;
    EXPECT_TRUE(platform::hostName(h));
    return h;
}

// One run of the plugin in a fresh working folder, with a fresh run state:
// the host's and the plugin's options on the run's option set and a
// scripted engine.
class Qor : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_.emplace();
        saved_ = fs::current_path();
        fs::current_path(tmp_->path());
        fs::create_directory("Reports");
        fs::create_directory("in");

        commandLine_ = std::make_unique<platform::CommandLine>();
        platform::OptionSet& o = commandLine_->options;
        o.addText("i", "", "Input folder or file name");
        o.addInteger("L", 0, "Number of levels (0 - 9)");
        o.addText("o", "Current Folder", "Output folder");
        for (const char* s : {"h", "H", "c", "v", "V", "x"}) o.addSwitch(s, s);
        run_ = std::make_unique<plugin_qor::Run>(*commandLine_);
        args({"-i", "in"});
        plugin_qor::init(*run_);
        run_->engineEntry = [this](const std::string& path, const std::string& mode, const xk::ContentSeen&) {
            modes_.push_back(mode);
            auto it = engine_.find(path);
            return it == engine_.end() ? xk::XkResult{} : it->second;
        };
        base_ = "Reports" + kSep + host() + "_Report_Sorvane";
    }
    void TearDown() override {
        fs::current_path(saved_);
        tmp_.reset();
    }

    // A fresh run in a fresh working folder, for each case of a table.
    void restart() {
        TearDown();
        SetUp();
        n_ = 0;
        engine_.clear();
        modes_.clear();
    }
    // The same, with these options behind the input folder.
    void restart(const std::vector<std::string>& options) {
        restart();
        std::vector<std::string> a = {"-i", "in"};
        a.insert(a.end(), options.begin(), options.end());
        args(a);
    }
    // The command line of the run: the program's path and these arguments.
    void args(std::vector<std::string> a) {
        a.insert(a.begin(), "Sorvane.exe");
        commandLine_->args = a;
        ASSERT_TRUE(commandLine_->parse());
    }
    // A file the engine rates with this level word and code.
    std::string rated(const std::string& name, const std::string& word, int code) {
        const std::string path = "in" + kSep + name;
        writeFile(path, "content of " + name);
        engine_[path] = xk::XkResult{code, engineReport(with(peLines(name), "Xk Result", "'" + name + "', is likely " + word + ".")),
                                     "", "\n\"Xk Strings\":\"\"\n    \"" + name + "\"\n"};
        return path;
    }
    // A file whose analysis fails (the engine returns nothing).
    std::string failing(const std::string& name) {
        const std::string path = "in" + kSep + name;
        writeFile(path, "content");
        return path;
    }
    // A file whose report the row builder rejects as malformed.
    std::string malformed(const std::string& name) {
        const std::string path = failing(name);
        engine_[path] = xk::XkResult{3, engineReport(with(peLines(), "Xk Result", "rated, no word.")), "", ""};
        return path;
    }
    void run(const std::vector<std::string>& paths) {
        for (const std::string& p : paths) EXPECT_FALSE(plugin_qor::QOR(*run_, ++n_, p, "Reports" + kSep)) << p;
    }
    std::string report(const char* suffix) const { return base_ + suffix; }
    // The all-files line of a file that got no text report.
    std::string allLine(const std::string& path) const {
        const plugin_qor::XkRows r = plugin_qor::buildRows(*run_, path, engine_.at(path));
        return r.summaryRow + "\t" + r.versionRow + "\t\"-\"\n";
    }
    std::string summaryLine(const std::string& path) const {
        return plugin_qor::buildRows(*run_, path, engine_.at(path)).summaryRow + "\n";
    }

    std::optional<testsupport::TempDir> tmp_;
    fs::path saved_;
    std::unique_ptr<platform::CommandLine> commandLine_;
    std::unique_ptr<plugin_qor::Run> run_;
    std::string base_;
    int64_t n_ = 0;
    std::map<std::string, xk::XkResult> engine_;
    std::vector<std::string> modes_;
};

// The run's start removes the previous run's reports before any file is
// handed on, so that a run that finds no file leaves none of their rows.
TEST_F(Qor, TheRunsStartRemovesThePreviousRunsReports) {
    for (const char* s : {"_All.csv", "_Summary.csv", "_Alert.csv", "_Error.csv", "_Digest.csv"})
        writeFile(report(s), "old row\n");
    fs::create_directory(report("_Folder"));
    writeFile(report("_Folder") + kSep + "1.txt", "old text report");

    EXPECT_FALSE(plugin_qor::StartRun(*run_, "Reports" + kSep));
    for (const char* s : {"_All.csv", "_Summary.csv", "_Alert.csv", "_Error.csv", "_Digest.csv", "_Folder"})
        EXPECT_FALSE(fs::exists(report(s))) << s;

    const std::string a = rated("a.exe", "good", 1);
    const std::string b = rated("b.exe", "suspicious", 3);
    run({a});
    EXPECT_EQ(readFile(report("_All.csv")), kAllHeader + allLine(a));
    EXPECT_EQ(readFile(report("_Summary.csv")), kSummaryHeader + summaryLine(a));
    EXPECT_EQ(readFile(report("_Alert.csv")), kAllHeader);
    EXPECT_FALSE(fs::exists(report("_Error.csv")));   // holds only its header, so it goes
    EXPECT_FALSE(fs::exists(report("_Digest.csv")));  // only with the master digest list
    EXPECT_FALSE(fs::exists(report("_Folder")));

    // Later files append.
    run({b});
    EXPECT_EQ(readFile(report("_All.csv")), kAllHeader + allLine(a) + allLine(b));
    EXPECT_EQ(readFile(report("_Alert.csv")), kAllHeader + allLine(b));
    EXPECT_EQ(fs::status(report("_All.csv")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(Qor, TextReportFolderOfAnEarlierRunStaysWithAnOutputFolder) {
    // Given as -o, even the default folder ends with two separators, and the
    // text reports of earlier runs are kept.
    args({"-i", "in", "-o", "Current Folder"});
    const std::string old = "Reports" + kSep + kSep + host() + "_Report_Sorvane_Folder";
    fs::create_directory(old);
    writeFile(old + kSep + "1.txt", "old text report");
    writeFile(report("_Summary.csv"), "old row\n");
    EXPECT_FALSE(plugin_qor::StartRun(*run_, "Reports" + kSep));
    run({rated("a.exe", "good", 1)});
    EXPECT_TRUE(fs::exists(report("_Folder") + kSep + "1.txt"));
    EXPECT_EQ(run_->reportDir, "Reports" + kSep + kSep);
    EXPECT_EQ(readFile(report("_Summary.csv")).substr(0, kSummaryHeader.size()), kSummaryHeader);
}

// The report folder is one run's at a time: a run that finds the lock of
// its reports held ends at once with one line naming the folder and status
// 1, touching no report; the lock of another host's reports does not hold
// it. The lock file goes when the run lets go of it.
TEST_F(Qor, OneRunAtATimePerReportFolder) {
    for (const bool sameHost : {true, false}) {
        restart();
        writeFile(report("_All.csv"), "old row\n");
        const std::string lock = base_ + ".lock";
        platform::LockFile other;
        ASSERT_EQ(other.take(sameHost ? lock : "Reports" + kSep + "other-host_Report_Sorvane.lock").err, 0);
        testing::internal::CaptureStdout();
        const platform::ExitRequest exit = plugin_qor::StartRun(*run_, "Reports" + kSep);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        if (sameHost) {
            EXPECT_EQ(out, "Report folder in use by another run: Reports" + kSep + "\n");
            EXPECT_EQ(exit, plugin_qor::kWriteFailedStatus);
            EXPECT_EQ(readFile(report("_All.csv")), "old row\n");
            EXPECT_FALSE(run_->reportWriteFailed);  // nothing written: no run-log row
        } else {
            EXPECT_EQ(out, "");
            EXPECT_FALSE(exit);
            EXPECT_FALSE(fs::exists(report("_All.csv")));
            EXPECT_TRUE(fs::exists(lock));
            run_->reportLock.release();
            EXPECT_FALSE(fs::exists(lock));
        }
    }
}

TEST_F(Qor, VerdictsReachTheirReportsAndCounters) {
    const std::vector<std::string> files = {
        rated("good.exe", "good", 1),          rated("low.exe", "low - Entropy", 2),
        rated("high.exe", "suspicious high", 4), rated("crit.exe", "malicious critical", 6),
        rated("unk.bin", "Unspecified", 2),    rated("plain.exe", "low  ", 2),
    };
    run(files);
    std::string all = kAllHeader, alerts = kAllHeader;
    for (const std::string& f : files) all += allLine(f);
    alerts += allLine(files[2]) + allLine(files[3]);
    EXPECT_EQ(readFile(report("_All.csv")), all);
    EXPECT_EQ(readFile(report("_Alert.csv")), alerts);
    const plugin_qor::Run& r = *run_;
    EXPECT_EQ((std::vector<int64_t>{r.totalCount, r.goodCount, r.lowCount, r.suspiciousCount, r.maliciousCount,
                                    r.unspecifiedCount, r.unknownCount}),
              (std::vector<int64_t>{6, 1, 2, 1, 1, 1, 0}));
}

TEST_F(Qor, FilesThatAreNotAnalysedGetAnErrorRow) {
    const std::string empty = "in" + kSep + "empty";
    writeFile(empty, "");
    const std::string large = "in" + kSep + "large";
    testsupport::sparseFile(large, 100'000'000);
    const std::string failed = failing("failed.exe");
    run({empty, large, failed});
    EXPECT_EQ(readFile(report("_Error.csv")),
              kErrorHeader + "\"" + empty + "\" , \"Error: Zero Length Detected\"\n\"" + large +
                  "\" , \"Error: File is too large for analysis\"\n\"" + failed +
                  "\" , \"Error: Skipping file due to locked, permissions, size or no data.\"\n");
    EXPECT_EQ(readFile(report("_All.csv")), kAllHeader);
    EXPECT_EQ(readFile(report("_Summary.csv")), kSummaryHeader);
    EXPECT_EQ(run_->totalCount, 3);
    EXPECT_EQ(run_->unknownCount, 3);
    EXPECT_EQ(modes_.size(), 1u);  // only the third file reached the engine
}

TEST_F(Qor, EveryFileCountsOnceInItsOwnCall) {
    enum Kind { Good, Failed, Malformed, Vanished, NoWord };
    struct Case {
        const char* what;
        std::vector<Kind> files;
        int64_t good;
    } cases[] = {
        {"first fails", {Failed, Good, Good}, 2},
        {"middle fails", {Good, Failed, Good}, 2},
        {"last fails", {Good, Good, Failed}, 2},
        {"malformed report", {Good, Malformed}, 1},
        {"file vanished", {Vanished, Good}, 1},
        {"verdict without a counted word", {NoWord, Good}, 1},
    };
    for (const Case& c : cases) {
        restart();
        std::vector<std::string> paths;
        for (size_t i = 0; i < c.files.size(); ++i) {
            const std::string name = "f" + std::to_string(i);
            switch (c.files[i]) {
                case Good: paths.push_back(rated(name, "good", 1)); break;
                case Failed: paths.push_back(failing(name)); break;
                case NoWord: paths.push_back(rated(name, "", -1)); break;
                case Vanished: paths.push_back("in" + kSep + "gone"); break;
                case Malformed: paths.push_back(malformed(name)); break;
            }
        }
        for (const std::string& p : paths) {
            run({p});
            EXPECT_EQ(run_->totalCount, n_) << c.what;
        }
        EXPECT_EQ(run_->goodCount, c.good) << c.what;
        EXPECT_EQ(run_->unknownCount, n_ - c.good) << c.what;
    }
}

// Reports kept open from one file to the next must leave, after every file,
// what a turn that opens and closes them leaves, the error report's making
// and removal included; a file gone before its analysis gets its error row,
// and a malformed report cuts its turn short and leaves the error report
// with only its header until a later turn runs to its end. Reports that
// someone removes, or replaces with a copy, before a file's turn are made
// again, or written in their new place.
TEST_F(Qor, KeptReportsLeaveWhatEachTurnLeaves) {
    enum Kind { Good, Alert, Empty, Failed, Vanished, Malformed, ReportsRemoved, ReportsReplaced };
    const std::vector<std::vector<Kind>> sequences = {
        {Good, Alert, Good},
        {Empty, Good, Failed, Good},
        {Vanished},
        {Good, Vanished},
        {Vanished, Good},
        {Malformed, Good, Malformed},
        {Failed, Vanished, Good},
        {Good, Empty, ReportsRemoved, Failed, Good},
        {Alert, Empty, ReportsReplaced, Empty, Alert},
    };
    // Every report file and its rows, the date cell of each row masked.
    const auto reports = [] {
        std::string out;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator("Reports")) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files)
            out += "== " + f.filename().string() + "\n" +
                   std::regex_replace(readFile(f), std::regex("^[0-9/]+ [0-9:.]+\t", std::regex::multiline), "<date>\t");
        return out;
    };
    for (const std::vector<Kind>& kinds : sequences) {
        std::vector<std::string> states[2];
        for (const plugin_qor::ReportHandling handling :
             {plugin_qor::ReportHandling::perTurn, plugin_qor::ReportHandling::kept}) {
            restart();
            for (size_t i = 0; i < kinds.size(); ++i) {
                const std::string name = "f" + std::to_string(i);
                std::string path = "in" + kSep + name;
                switch (kinds[i]) {
                    case Good: rated(name, "good", 1); break;
                    case Alert: rated(name, "malicious", 5); break;
                    case Empty: writeFile(path, ""); break;
                    case Failed: failing(name); break;
                    case Vanished: path = "in" + kSep + "gone"; break;
                    case Malformed: malformed(name); break;
                    case ReportsRemoved:
                    case ReportsReplaced:
                        for (const auto& e : fs::directory_iterator("Reports")) {
                            if (kinds[i] == ReportsRemoved) {
                                fs::remove(e.path());
                            } else {
                                fs::copy_file(e.path(), "copy");
                                fs::rename("copy", e.path());
                            }
                        }
                        rated(name, "good", 1);
                        break;
                }
                plugin_qor::Begun begun = plugin_qor::Begin(*run_, "Reports" + kSep);
                // Kept reports go with an analysis done before the turn.
                std::optional<plugin_qor::FileAnalysis> before;
                const std::shared_ptr<const plugin_qor::DigestKeys> digests = begun.digests;
                if (handling == plugin_qor::ReportHandling::kept) before = plugin_qor::Analyse(*run_, path, *digests);
                EXPECT_FALSE(plugin_qor::Finish(
                    *run_, ++n_, path, std::move(begun),
                    [&] { return before ? std::move(*before) : plugin_qor::Analyse(*run_, path, *digests); }, handling));
                states[handling == plugin_qor::ReportHandling::kept].push_back(reports());
            }
        }
        ASSERT_EQ(states[0].size(), states[1].size());
        for (size_t i = 0; i < states[0].size(); ++i) EXPECT_EQ(states[0][i], states[1][i]) << "after file " << i;
        // The sequences reach the error report's every state.
        const bool errorLeft = states[0].back().find("_Error.csv") != std::string::npos;
        const bool errorRow = std::find(kinds.begin(), kinds.end(), Empty) != kinds.end() ||
                              std::find(kinds.begin(), kinds.end(), Failed) != kinds.end() ||
                              std::find(kinds.begin(), kinds.end(), Vanished) != kinds.end();
        EXPECT_EQ(errorLeft, errorRow || kinds.back() == Malformed) << states[0].back();
    }
}

TEST_F(Qor, TextReports) {
    struct Case {
        std::vector<std::string> options;
        std::string strings;
        bool written;
        std::string content;  // without the report text's own lines
    } cases[] = {
        {{"-Xk-r"}, "", true, "report"},
        {{"-Xk-s"}, "\n\"Xk Strings\":\"\"\n    \"a word long enough to pass fifty\"\n", true, "strings"},
        {{"-Xk-s"}, "\n\"Xk Strings\":\"\"\n    \"short\"\n", false, ""},
        // 50 characters in 76 bytes are too short; a byte that starts no
        // UTF-8 sequence is a character of its own.
        {{"-Xk-s"}, "\n\"Xk Strings\":\"\"\n    \"" + repeat("\xC3\xA9", 26) + "\"\n", false, ""},
        {{"-Xk-s"}, "\n\"Xk Strings\":\"\"\n    \"" + repeat("\x80", 27) + "\"\n", true, "strings"},
        {{"-Xk-r", "-Xk-s"}, "\n\"Xk Strings\":\"\"\n    \"w\"\n", true, "both"},
        {{}, "\n\"Xk Strings\":\"\"\n    \"a word long enough to pass fifty\"\n", false, ""},
    };
    for (const Case& c : cases) {
        restart(c.options);
        const std::string path = rated("a.exe", "good", 1);
        engine_[path].strings = c.strings;
        run({path});
        const std::string folder = report("_Folder");
        const std::vector<std::string> row = cells(readFile(report("_All.csv")).substr(kAllHeader.size()));
        const std::string name = row.back().substr(1, row.back().size() - 3);  // quotes and line end
        if (!c.written) {
            EXPECT_EQ(row.back(), "\"-\"\n") << c.content;
        } else {
            ASSERT_TRUE(std::regex_match(name, std::regex(std::regex_replace(folder, std::regex("\\."), "\\.") +
                                                          "[/\\\\][0-9]+\\.txt")))
                << name;
            const std::string report = engine_[path].report;
            const std::string text = c.content == "report" ? report : c.content == "strings" ? c.strings : report + c.strings;
            EXPECT_EQ(readFile(name), text + "\n");
            EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        }
        EXPECT_EQ(fs::exists(folder), !c.options.empty());
    }
}

// A text report that cannot be written ends the run at that file, with one
// line naming it and status 1; the file gets no row and no count.
TEST_F(Qor, TextReportThatCannotBeCreated) {
    // Given as -o, the folder is not cleared; a plain file stands in its way.
    args({"-i", "in", "-o", "Current Folder", "-Xk-r"});
    writeFile(report("_Folder"), "not a folder");
    const std::string path = rated("a.exe", "good", 1);
    testing::internal::CaptureStdout();
    const platform::ExitRequest exit = plugin_qor::QOR(*run_, 1, path, "Reports" + kSep);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // Given as -o, the report folder ends with two separators.
    const std::string head = "Report folder error: open " + run_->reportDir + host() + "_Report_Sorvane_Folder" + kSep;
    const std::string tail = ".txt: " + platform::errorText(ENOTDIR) + "\n";
    ASSERT_TRUE(out.starts_with(head) && out.ends_with(tail)) << out;
    const std::string number = out.substr(head.size(), out.size() - head.size() - tail.size());
    EXPECT_TRUE(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) << out;
    EXPECT_EQ(exit, plugin_qor::kWriteFailedStatus);
    EXPECT_TRUE(run_->reportWriteFailed);
    EXPECT_EQ(readFile(report("_All.csv")), kAllHeader);
    EXPECT_FALSE(fs::exists(report("_Error.csv")));
    EXPECT_EQ(run_->totalCount, 0);
}

// A file's rows stand in every report or in none: when the file size limit
// fails the summary report's write after the all-files report took the
// row, that row is taken back, and so is the turn's text report, which no
// row names any more.
TEST_F(Qor, RowsThatNotEveryReportTakesAreTakenBack) {
    args({"-i", "in", "-Xk-r"});
    writeFile(report("_All.csv"), kAllHeader);
    const std::string summary = kSummaryHeader + std::string(20'000, 'x') + "\n";
    writeFile(report("_Summary.csv"), summary);
    const std::string path = rated("a.exe", "good", 1);
    testing::internal::CaptureStdout();
    platform::ExitRequest exit;
    {
        // Far above the all-files report and the text report, and less
        // than a summary row above the summary report.
        const testsupport::FileSizeLimit limit(summary.size() + 100);
        exit = plugin_qor::QOR(*run_, 1, path, "Reports" + kSep);
    }
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Report file error: write " + report("_Summary.csv") + ": " + platform::errorText(EFBIG) + "\n");
    EXPECT_EQ(exit, plugin_qor::kWriteFailedStatus);
    EXPECT_EQ(readFile(report("_All.csv")), kAllHeader);
    EXPECT_EQ(readFile(report("_Summary.csv")), summary);
    EXPECT_TRUE(fs::is_empty(report("_Folder")));
    EXPECT_EQ(run_->totalCount, 0);
}

// A report is used only when it is a regular file: a FIFO (which would
// hold the open until a reader came), a device or a folder in its place is
// a report that cannot be opened, and ends the run with its line.
TEST_F(Qor, ReportThatIsNotARegularFileCannotBeOpened) {
    struct Case {
        const char* what;
        int err;
    } cases[] = {{"fifo", platform::kNotRegularFile}, {"device", platform::kNotRegularFile}, {"folder", EISDIR}};
    for (const Case& c : cases) {
        restart();
        const std::string all = report("_All.csv");
        const std::string what = c.what;
        if (what == "fifo") {
            ASSERT_EQ(::mkfifo(all.c_str(), 0644), 0);
        } else if (what == "device") {
            fs::create_symlink("/dev/null", all);
        } else {
            fs::create_directory(all);
        }
        testing::internal::CaptureStdout();
        const platform::ExitRequest exit = plugin_qor::QOR(*run_, 1, rated("a.exe", "good", 1), "Reports" + kSep);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Report file error: open " + all + ": " + platform::errorText(c.err) + "\n")
            << c.what;
        EXPECT_EQ(exit, plugin_qor::kWriteFailedStatus) << c.what;
        EXPECT_TRUE(run_->reportWriteFailed) << c.what;
    }
}

TEST_F(Qor, EngineModeAndSwitches) {
    struct Case {
        std::vector<std::string> options;
        const char* mode;
        bool summaryLine;
    } cases[] = {
        {{}, "quiet", false},
        {{"-c"}, "", false},
        {{"-c=false"}, "", false},  // given counts, whatever the value
        {{"-Xk-t"}, "quiet", true},
    };
    for (const Case& c : cases) {
        restart(c.options);
        modes_.clear();
        run({rated("a.exe", "good", 1)});
        ASSERT_EQ(modes_.size(), 1u);
        EXPECT_EQ(modes_[0], c.mode);
        EXPECT_EQ(run_->engine.showSummaryLine(), c.summaryLine);
        EXPECT_TRUE(run_->engine.returnStrings());
        EXPECT_TRUE(run_->stringsOn);
    }
}

TEST_F(Qor, DigestReportHoldsFilesNotInTheList) {
    args({"-i", "in", "-md"});
    run_->mdExists = true;
    run_->masterDigestLoad = [] { return true; };
    const std::string known = rated("known.exe", "good", 1);
    const std::string other = rated("other.exe", "good", 1);
    engine_[other].report = engineReport(with(peLines("other.exe"), "SHA256", "ab"));
    run_->masterDigestAnswer = [](const plugin_qor::DigestKeys&, const std::string& sha) {
        return std::string(sha == kSha ? "True" : "False");
    };
    run({known, other});
    EXPECT_EQ(readFile(report("_Digest.csv")), kSummaryHeader + summaryLine(other));
    EXPECT_EQ(cells(summaryLine(known))[22], "True\n");
}

// Each file's digest is looked up in the list as its own turn loaded it, also
// when a later turn has loaded an edited list before the file's analysis
// runs, as it does when files are analysed side by side.
TEST_F(Qor, EachFileLooksUpTheListOfItsOwnTurn) {
    args({"-i", "in", "-md"});
    run_->mdExists = true;
    const auto list = [](const std::vector<std::string>& shas) {
        std::string text;
        for (const std::string& sha : shas) text += sha + "\tx\r\n";
        return "\xFF\xFE" + testsupport::utf16le(text);
    };
    writeFile(fs::current_path() / plugin_qor::kMasterDigestFile, list({kSha}));
    const std::string first = rated("first.exe", "good", 1);
    const std::string second = rated("second.exe", "good", 1);
    plugin_qor::Begun begunFirst = plugin_qor::Begin(*run_, "Reports" + kSep);
    writeFile(fs::current_path() / plugin_qor::kMasterDigestFile, list({std::string(64, '0'), std::string(64, 'f')}));
    plugin_qor::Begun begunSecond = plugin_qor::Begin(*run_, "Reports" + kSep);
    const std::shared_ptr<const plugin_qor::DigestKeys> digestsFirst = begunFirst.digests;
    const std::shared_ptr<const plugin_qor::DigestKeys> digestsSecond = begunSecond.digests;
    // The later file's analysis first, then the earlier one's.
    plugin_qor::FileAnalysis analysedSecond = plugin_qor::Analyse(*run_, second, *digestsSecond);
    plugin_qor::FileAnalysis analysedFirst = plugin_qor::Analyse(*run_, first, *digestsFirst);
    EXPECT_FALSE(plugin_qor::Finish(*run_, ++n_, first, std::move(begunFirst), [&] { return std::move(analysedFirst); },
                                    plugin_qor::ReportHandling::kept));
    EXPECT_FALSE(plugin_qor::Finish(*run_, ++n_, second, std::move(begunSecond),
                                    [&] { return std::move(analysedSecond); }, plugin_qor::ReportHandling::kept));
    // The MD column of each summary row, by file name.
    std::map<std::string, std::string> md;
    const std::string summary = readFile(report("_Summary.csv"));
    for (size_t at = kSummaryHeader.size(); at < summary.size();) {
        const size_t end = summary.find('\n', at);
        const std::vector<std::string> c = cells(summary.substr(at, end - at));
        md[c.at(2)] = c.at(22);
        at = end + 1;
    }
    EXPECT_EQ(md, (std::map<std::string, std::string>{{"first.exe", "True"}, {"second.exe", "False"}}));
    EXPECT_EQ(readFile(report("_Digest.csv")), kSummaryHeader + summaryLine(second));
}

TEST_F(Qor, MissingPluginsEndTheRunBeforeAnyReportIsTouched) {
    struct Case {
        std::vector<std::string> options;
        bool mdExists, listLoads, checkerVerified;
        const char* warning;
    } cases[] = {
        {{"-sigcheck-vf"}, false, false, true, "Warning: Plugin sigcheck-vf - MasterDigest does not exist."},
        {{"-md"}, false, false, true, "Warning: Plugin MasterDigest does not exist."},
        {{"-md=false"}, true, false, true, "Warning: Plugin MasterDigest is not enabled."},
        {{"-sigcheck"}, true, true, false, "Warning: Plugin SigCheck not verified or authorized."},
        {{"-sigcheck-vf", "-sigcheck-v"}, false, false, false, "Warning: Plugin SigCheck not verified or authorized."},
    };
    for (const Case& c : cases) {
        restart(c.options);
        run_->mdExists = c.mdExists;
        run_->checkerVerified = c.checkerVerified;
        run_->masterDigestLoad = [&c] { return c.listLoads; };
        writeFile(report("_All.csv"), "old row\n");
        const std::string path = rated("a.exe", "good", 1);
        testing::internal::CaptureStdout();
        const platform::ExitRequest exit = plugin_qor::QOR(*run_, 1, path, "Reports" + kSep);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n" + std::string(c.warning) + "\n");
        EXPECT_EQ(exit, plugin_qor::kWarningStatus) << c.warning;
        EXPECT_EQ(readFile(report("_All.csv")), "old row\n");
    }
}

}  // namespace
