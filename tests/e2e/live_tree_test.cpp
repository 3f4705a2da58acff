// Runs over trees as a live system has them: files removed while the walk
// runs, paths longer than the system takes, an output folder that fills up,
// links to files above the analysis limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e/harness.hpp"
#include "platform/platform.hpp"
#include "support/file_size_limit.hpp"
#include "support/report_headers.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::readFile;
using e2e::split;
using e2e::writeFile;

const std::string kSkipping = "Error: Skipping file due to locked, permissions, size or no data.";

// The rows of the reports in a folder, each checked to be whole: every
// report starts with its header row, and every row after it ends with a
// line end and has its report's columns (an error row: the quoted path, a
// blank, a comma, a blank and the quoted message).
struct Rows {
    std::vector<std::string> all, summary, alert, error;
};
Rows wholeRows(const fs::path& folder) {
    const std::string base = e2e::reportStem();
    struct Report {
        const char* suffix;
        const std::string& header;
        size_t cells;  // 0: error rows
        std::vector<std::string> Rows::*rows;
    } reports[] = {
        {"_All.csv", testsupport::kAllHeader, 36, &Rows::all},
        {"_Summary.csv", testsupport::kSummaryHeader, 23, &Rows::summary},
        {"_Alert.csv", testsupport::kAllHeader, 36, &Rows::alert},
        {"_Error.csv", testsupport::kErrorHeader, 0, &Rows::error},
    };
    static const std::regex errorRow(R"re("[^"]*" , "Error: [^"]*")re");
    Rows out;
    for (const Report& r : reports) {
        const fs::path name = folder / (base + r.suffix);
        if (!fs::exists(name)) continue;
        const std::string text = readFile(name);
        EXPECT_TRUE(text.starts_with(r.header)) << name << " holds no header row: " << text.substr(0, 100);
        if (!text.starts_with(r.header)) continue;
        const std::string body = text.substr(r.header.size());
        EXPECT_TRUE(body.empty() || body.ends_with("\n")) << name << " ends in a half row";
        std::vector<std::string> lines = split(body, '\n');
        lines.pop_back();  // after the last line end
        for (const std::string& line : lines) {
            if (r.cells == 0) {
                EXPECT_TRUE(std::regex_match(line, errorRow)) << name << ": " << line;
            } else {
                EXPECT_EQ(split(line, '\t').size(), r.cells) << name << ": " << line;
            }
            (out.*r.rows).push_back(line);
        }
    }
    return out;
}

// The File_Path cell of each row, in order.
std::vector<std::string> paths(const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    for (const std::string& row : rows) out.push_back(split(row, '\t').at(3));
    return out;
}

// The run log's one row, split at its commas; Total is field 4, Unknown 10.
std::vector<std::string> runLogRow(const fs::path& work) {
    const std::vector<std::string> lines = split(readFile(work / "Sorvane.log"), '\n');
    EXPECT_EQ(lines.size(), 3u) << "a header row and one row";
    if (lines.size() != 3) return {};
    std::vector<std::string> fields = split(lines[1], ',');
    EXPECT_EQ(fields.size(), 12u) << lines[1];
    return fields;
}

// How a run is started: with one worker when asked for, side by side
// otherwise.
e2e::Start withWorkers(const std::string& workers) {
    e2e::Start start;
    if (workers == "1") start.env.emplace_back("SORVANE_WORKERS", "1");
    return start;
}
const e2e::Start kOneWorker = withWorkers("1");

// A tree of small text files, live/dNN/fNNN.txt, for runs over many files.
std::string treeFile(int folder, int file) {
    return fmt::format("live/d{:02}/f{:03}.txt", folder, file);
}
void makeTree(const fs::path& work, int folders, int perFolder) {
    for (int d = 0; d < folders; ++d)
        for (int f = 0; f < perFolder; ++f) writeFile(work / treeFile(d, f), "words in file " + treeFile(d, f) + "\n");
}

// Rows with their Date cell masked, the only one that differs between runs.
std::vector<std::string> undated(std::vector<std::string> rows) {
    for (std::string& row : rows) row = row.substr(row.find('\t'));
    return rows;
}

const std::regex kTotals("\nCompleted time " + e2e::kSecondsPattern +
                         "\nTotal ([0-9]+), Good 0, Malicious 0, Suspicious 0, Low 0, Unspecified ([0-9]+), "
                         "Unknown ([0-9]+)\n$");

// Files removed while the walk hands them on: each gets its error row and
// counts as unknown, and the run ends with its totals and run-log row. The
// walk hands the files on from the last listed to the first, so removing
// them from the first on meets files not yet handed on.
TEST(LiveTree, FilesRemovedWhileTheWalkRuns) {
    constexpr int kFolders = 40, kPerFolder = 50, kRemovedFolders = 20;
    for (const char* workers : {"1", "side by side"}) {
        e2e::Workspace ws;
        makeTree(ws.work(), kFolders, kPerFolder);
        const fs::path firstReport = ws.work() / "Reports" / (e2e::reportStem() + "_All.csv");
        std::atomic<int> removed{0};
        std::thread remover([&] {
            // The reports are made by the first file's turn, after the
            // whole tree was listed and counted.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!fs::exists(firstReport) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            for (int d = 0; d < kRemovedFolders; ++d) {
                for (int f = 0; f < kPerFolder; ++f) removed += fs::remove(ws.work() / treeFile(d, f)) ? 1 : 0;
                // Half of them go with their folder.
                if (d % 2 == 0) fs::remove(ws.work() / fmt::format("live/d{:02}", d));
            }
        });
        const e2e::Outcome r = ws.run({"-i", "live", "-L", "1"}, withWorkers(workers));
        remover.join();
        ASSERT_EQ(removed, kRemovedFolders * kPerFolder) << workers;

        EXPECT_EQ(r.status, 0) << workers;
        std::smatch totals;
        ASSERT_TRUE(std::regex_search(r.out, totals, kTotals)) << workers << "\n" << r.out;
        const Rows rows = wholeRows(ws.work() / "Reports");
        // Every listed file is counted once, with a row of its own.
        EXPECT_EQ(totals[1], std::to_string(kFolders * kPerFolder)) << workers;
        EXPECT_EQ(rows.all.size() + rows.error.size(), size_t{kFolders * kPerFolder}) << workers;
        EXPECT_EQ(rows.summary.size(), rows.all.size()) << workers;
        EXPECT_EQ(totals[2], std::to_string(rows.all.size())) << workers;
        EXPECT_EQ(totals[3], std::to_string(rows.error.size())) << workers;
        EXPECT_GT(rows.error.size(), 0u) << workers << ": the removal met no file before its turn";
        for (const std::string& row : rows.error) {
            EXPECT_TRUE(std::regex_match(row, std::regex("\"live/d[01][0-9]/f[0-9]{3}\\.txt\" , \"" +
                                                         std::regex_replace(kSkipping, std::regex("\\."), "\\.") +
                                                         "\"")))
                << workers << ": " << row;
        }
        const std::vector<std::string> log = runLogRow(ws.work());
        ASSERT_EQ(log.size(), 12u);
        EXPECT_EQ(log[2], "live/");
        EXPECT_EQ(log[4], totals[1].str());
        EXPECT_EQ(log[10], totals[3].str());
    }
}

// One run per report folder: a second run started while the first holds
// the folder ends at once with one line naming the folder and status 1,
// touching nothing: the first run's reports hold all of its rows, the run
// log only its row, and its lock file goes with it.
TEST(LiveTree, SecondRunWhileOneHoldsTheFolder) {
    constexpr int kFolders = 40, kPerFolder = 250;
    e2e::Workspace ws;
    makeTree(ws.work(), kFolders, kPerFolder);
    const fs::path lock = ws.work() / "Reports" / (e2e::reportStem() + ".lock");
    const std::vector<std::string> args = {"-i", "live", "-L", "1"};
    std::atomic<bool> firstDone{false};
    e2e::Outcome first;
    std::thread firstRun([&] {
        // One worker, the longer run.
        first = ws.run(args, kOneWorker);
        firstDone = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(lock) && !firstDone && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const e2e::Outcome second = ws.run(args);
    const bool overlapped = !firstDone;
    firstRun.join();
    ASSERT_TRUE(overlapped) << "the first run ended before the second did";

    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, e2e::kStartLine + "Report folder in use by another run: Reports/\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(first.status, 0) << first.out;
    const Rows rows = wholeRows(ws.work() / "Reports");
    EXPECT_EQ(rows.all.size(), size_t{kFolders * kPerFolder});
    EXPECT_EQ(paths(rows.summary), paths(rows.all));
    const std::vector<std::string> log = runLogRow(ws.work());
    ASSERT_EQ(log.size(), 12u);
    EXPECT_EQ(log[4], std::to_string(kFolders * kPerFolder));
    EXPECT_FALSE(fs::exists(lock));
}

// Reports removed while the run writes them are made again at the next
// file, side by side as with one worker, and hold the rows of the files
// written since exactly as one worker writes them: each ends as the report
// of a whole run does. A removed report folder is not made again: the run ends at
// the next file, in both ways, naming the report that cannot be made.
TEST(LiveTree, ReportsRemovedMidRun) {
    constexpr int kFiles = 40 * 250;
    e2e::Workspace ws;
    makeTree(ws.work(), 40, 250);
    const std::vector<std::string> args = {"-i", "live", "-L", "1"};
    const fs::path reports = ws.work() / "Reports";
    const fs::path all = reports / (e2e::reportStem() + "_All.csv");
    ASSERT_EQ(ws.run(args, kOneWorker).status, 0);
    const Rows whole = wholeRows(reports);
    ASSERT_EQ(whole.all.size(), size_t{kFiles});
    const uintmax_t wholeSize = fs::file_size(all);

    for (const bool folder : {false, true}) {
        for (const char* workers : {"1", "side by side"}) {
            const std::string what = std::string(folder ? "folder removed, " : "reports removed, ") + workers;
            fs::remove_all(reports);
            fs::create_directory(reports);
            std::thread remover([&] {
                // A quarter of the rows in.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                const auto size = [&] {
                    std::error_code ec;
                    const uintmax_t n = fs::file_size(all, ec);
                    return ec ? 0 : n;
                };
                while (size() < wholeSize / 4 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                // The run makes and removes its error report meanwhile.
                std::error_code ec;
                if (folder) {
                    while (fs::exists(reports)) fs::remove_all(reports, ec);
                } else {
                    for (auto it = fs::directory_iterator(reports, ec); !ec && it != fs::directory_iterator();
                         it.increment(ec))
                        fs::remove(it->path(), ec);
                }
            });
            const e2e::Outcome r = ws.run(args, withWorkers(workers));
            remover.join();
            if (folder) {
                EXPECT_EQ(r.status, 1) << what;
                // Whichever report the turn met gone first.
                EXPECT_TRUE(std::regex_search(r.out, std::regex("\nReport file error: open Reports/" + e2e::reportStem() +
                                                                "_(All|Summary|Alert|Error)\\.csv: No such file or "
                                                                "directory\n$")))
                    << what << "\n" << r.out;
                continue;
            }
            EXPECT_EQ(r.status, 0) << what;
            std::smatch totals;
            ASSERT_TRUE(std::regex_search(r.out, totals, kTotals)) << what << "\n" << r.out;
            EXPECT_EQ(totals[1], std::to_string(kFiles)) << what;
            const Rows rows = wholeRows(reports);
            ASSERT_GT(rows.all.size(), 0u) << what;
            ASSERT_LT(rows.all.size(), size_t{kFiles}) << what << ": removed after the run";
            // The reports go one after another, so each is cut at its own
            // file.
            const auto endsWhole = [](const std::vector<std::string>& part, const std::vector<std::string>& of) {
                if (part.empty() || part.size() > of.size()) return false;
                return undated(part) ==
                       undated(std::vector<std::string>(of.end() - static_cast<std::ptrdiff_t>(part.size()), of.end()));
            };
            EXPECT_TRUE(endsWhole(rows.all, whole.all)) << what;
            EXPECT_TRUE(endsWhole(rows.summary, whole.summary)) << what;
            EXPECT_TRUE(fs::exists(reports / (e2e::reportStem() + "_Alert.csv"))) << what;
        }
    }
}

// A report, or the report folder, removed while a file is analysed, however
// long that takes: with one worker as side by side, the file's rows go to
// the report made again with its header row, and a folder that is gone ends
// the run at that file with the line naming the report that cannot be made.
// The signature checker holds the analysis: it waits for its answer, on a
// FIFO, until the test has removed what it removes.
TEST(LiveTree, ReportRemovedWhileAFileIsAnalysed) {
    const std::string stem = e2e::reportStem();
    for (const bool folder : {false, true}) {
        for (const std::string workers : {"1", "side by side"}) {
            const std::string what = std::string(folder ? "folder" : "summary report") + " removed, " + workers;
            e2e::Workspace ws;
            // Handed on first, and not offered to the checker.
            writeFile(ws.work() / "in" / "b.txt", "words of b.txt\n");
            fs::copy_file(fs::path(SORVANE_FIXTURES) / "pe" / "pe32-all-keys.exe", ws.work() / "in" / "a.exe");
            fs::copy_file(SORVANE_CHECKER_STANDIN, ws.work() / "sigcheck64.exe");
            const fs::path answer = ws.root() / "answer";
            ASSERT_EQ(::mkfifo(answer.c_str(), 0600), 0);
            e2e::Start start;
            start.env = {{"STANDIN_REPLY", answer.string()}};
            if (workers == "1") start.env.emplace_back("SORVANE_WORKERS", "1");
            std::atomic<bool> done{false};
            e2e::Outcome r;
            std::thread program([&] {
                r = ws.run({"-i", "in", "-sigcheck"}, start);
                done = true;
            });
            // The checker waits for a writer of its answer once a.exe is
            // analysed; b.txt's row is in the summary report by then, or
            // soon after side by side.
            const fs::path reports = ws.work() / "Reports";
            const fs::path summary = reports / (stem + "_Summary.csv");
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int writer = -1;
            while (!done && std::chrono::steady_clock::now() < until &&
                   (writer < 0 || split(readFile(summary), '\n').size() < 3)) {
                if (writer < 0) writer = ::open(answer.c_str(), O_WRONLY | O_NONBLOCK);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const bool held = writer >= 0 && !done;
            if (held) {
                if (folder) {
                    fs::remove_all(reports);
                } else {
                    fs::remove(summary);
                }
                const std::string line = "\tVerified:\tUnsigned\n";
                EXPECT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            }
            if (writer >= 0) ::close(writer);
            program.join();
            ASSERT_TRUE(held) << what << ": the checker did not hold the analysis\n" << r.out;

            if (folder) {
                EXPECT_EQ(r.status, 1) << what;
                EXPECT_TRUE(r.out.ends_with("\nReport file error: open Reports/" + stem +
                                            "_All.csv: No such file or directory\n"))
                    << what << "\n" << r.out;
                EXPECT_FALSE(fs::exists(reports)) << what;
                continue;
            }
            EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
            const Rows rows = wholeRows(reports);
            EXPECT_EQ(paths(rows.all), (std::vector<std::string>{"\"in/b.txt\"", "\"in/a.exe\""})) << what;
            EXPECT_EQ(paths(rows.summary), std::vector<std::string>{"\"in/a.exe\""}) << what;
            EXPECT_TRUE(rows.error.empty()) << what;
        }
    }
}

// A run that finds no file leaves none of an earlier run's rows: the
// previous run's reports, and with the default folder its text reports,
// are removed before the walk.
TEST(LiveTree, RunThatFindsNoFileLeavesNoEarlierRows) {
    e2e::Workspace ws;
    writeFile(ws.work() / "in" / "a.txt", "words\n");
    writeFile(ws.work() / "zero" / "empty.txt", "");
    fs::create_directory(ws.work() / "empty");
    for (const char* folder : {"empty", "zero"}) {
        ASSERT_EQ(ws.run({"-i", "in", "-Xk-r"}).status, 0);
        ASSERT_EQ(wholeRows(ws.work() / "Reports").all.size(), 1u);
        const e2e::Outcome r = ws.run({"-i", folder});
        EXPECT_EQ(r.status, 0) << folder;
        EXPECT_TRUE(r.out.ends_with("\nTotal 0, Good 0, Malicious 0, Suspicious 0, Low 0, Unspecified 0, Unknown 0\n"))
            << folder << "\n" << r.out;
        EXPECT_TRUE(fs::is_empty(ws.work() / "Reports")) << folder;
    }
}

// Folders and files made through folder handles, since their paths are
// longer than the system takes; removed the same way, deepest first.
class DeepTree {
public:
    explicit DeepTree(const fs::path& root) { fds_.push_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY)); }
    ~DeepTree() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::unlinkat(it->dir, it->name.c_str(), it->flags);
        for (int fd : fds_) ::close(fd);
    }
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    // Makes a folder in the folder at, descends into it and returns its handle.
    int folder(int at, const std::string& name) {
        EXPECT_EQ(::mkdirat(at, name.c_str(), 0755), 0) << name.size();
        made_.push_back({at, name, AT_REMOVEDIR});
        fds_.push_back(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY));
        return fds_.back();
    }
    void file(int at, const std::string& name, const std::string& bytes) {
        const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        EXPECT_GE(fd, 0) << name;
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        made_.push_back({at, name, 0});
    }
    int root() const { return fds_.front(); }

private:
    struct Made {
        int dir;
        std::string name;
        int flags;
    };
    std::vector<int> fds_;
    std::vector<Made> made_;
};

// A file whose full path is longer than PATH_MAX gets its error row and
// counts as unknown; a folder whose path is that long is passed over.
TEST(LiveTree, PathsLongerThanTheSystemTakes) {
    e2e::Workspace ws;
    DeepTree tree(ws.work());
    const std::string part(250, 'p');
    // The input: twelve levels of 250 bytes, about 3,000 bytes of path.
    std::string input;
    int at = tree.root();
    for (int i = 0; i < 12; ++i) {
        at = tree.folder(at, part);
        input += (input.empty() ? "" : "/") + part;
    }
    tree.file(at, "ok.txt", "a file the walk takes\n");
    // Four more levels: about 4,000 bytes; a file there with a name of 200
    // bytes, and a folder, lie beyond PATH_MAX.
    std::string deep = input;
    for (int i = 0; i < 4; ++i) {
        at = tree.folder(at, part);
        deep += "/" + part;
        if (i == 2) tree.file(at, "mid.txt", "a file near the limit\n");
    }
    const std::string longName = std::string(200, 'n') + ".txt";
    tree.file(at, longName, "a file whose path is too long\n");
    tree.file(tree.folder(at, part), "unseen.txt", "in a folder whose path is too long\n");
    ASSERT_GT(deep.size() + 1 + longName.size(), size_t{PATH_MAX});

    const e2e::Outcome r = ws.run({"-i", input, "-L", "9"});
    EXPECT_EQ(r.status, 0);
    std::smatch totals;
    ASSERT_TRUE(std::regex_search(r.out, totals, kTotals)) << r.out.substr(r.out.size() - std::min<size_t>(500, r.out.size()));
    EXPECT_EQ(totals[1], "3");
    EXPECT_EQ(totals[2], "2");  // ok.txt and mid.txt
    EXPECT_EQ(totals[3], "1");
    const Rows rows = wholeRows(ws.work() / "Reports");
    EXPECT_EQ(rows.all.size(), 2u);
    EXPECT_EQ(rows.error, std::vector<std::string>{"\"" + deep + "/" + longName + "\" , \"" + kSkipping + "\""});
    const std::vector<std::string> log = runLogRow(ws.work());
    ASSERT_EQ(log.size(), 12u);
    EXPECT_EQ(log[4], "3");
}

// An output folder that cannot take the reports: the run ends at the first
// report that cannot be written, with one line that names it and the
// system's error, status 1 and the run-log row; no report holds a half row
// or lacks its header row, and a file whose row one report took and the
// next could not stands in none of them. A file size limit fails the
// writes past it alike, the program started with the limit's signal at its
// default, which would end it at the limit with a row cut short.
TEST(LiveTree, OutputFolderThatFills) {
    struct Case {
        const char* what;
        bool tmpfs;        // the output folder is a tmpfs of 16 KiB
        bool fullAlready;  // a file takes all of it before the run
        std::vector<std::string> options;
        const char* error;
    } cases[] = {
        {"rows fill it", true, false, {}, "No space left on device"},
        {"full before the run", true, true, {}, "No space left on device"},
        {"text reports fill it", true, false, {"-Xk-r"}, "No space left on device"},
        // No mount needed.
        {"file size limit", false, false, {}, "File too large"},
        {"file size limit, text reports", false, false, {"-Xk-r"}, "File too large"},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        e2e::Workspace ws;
        // Names of 150 bytes make rows of several hundred bytes.
        for (int i = 0; i < 60; ++i)
            writeFile(ws.work() / "in" / fmt::format("{:0>150}.txt", i), fmt::format("plain words of file {}\n", i));
        const fs::path out = ws.work() / "out";
        fs::create_directory(out);
        if (c.tmpfs) {
            if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=16k") != 0) {
                skipped = true;
                continue;
            }
            if (c.fullAlready) {
                const std::string block(4096, 'x');
                const int fd = ::open((out / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
                while (::write(fd, block.data(), block.size()) > 0) {
                }
                ::close(fd);
            }
        }
        struct Unmount {
            const fs::path& at;
            bool mounted;
            ~Unmount() {
                if (mounted) ::umount2(at.c_str(), MNT_DETACH);
            }
        } unmount{out, c.tmpfs};

        std::vector<std::string> args = {"-i", "in", "-o", "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        e2e::Outcome r;
        if (c.tmpfs) {
            r = ws.run(args);
        } else {
            // The limit passes to the program; the captured console and the
            // run log stay far below it.
            const testsupport::FileSizeLimit limit(8000);
            r = ws.run(args);
        }

        EXPECT_EQ(r.status, 1) << c.what;
        const std::string lead = e2e::kStartLine +
            "Processing\u2026 Use -c to see the status of all files being processed to the console.\n";
        ASSERT_TRUE(r.out.starts_with(lead)) << c.what << "\n" << r.out;
        const std::string message = r.out.substr(lead.size());
        std::smatch named;
        ASSERT_TRUE(std::regex_match(message, named,
                                     std::regex("Report (file|folder) error: (open|write|close) (out//[^\n]*): " +
                                                std::string(c.error) + "\n")))
            << c.what << "\n" << message;
        // A report in the output folder, or a text report in its folder.
        const std::string report = named[3].str();
        const std::string base = "out//" + e2e::reportStem();
        EXPECT_TRUE(report.starts_with(named[1] == "file" ? base : base + "_Folder/")) << message;
        EXPECT_TRUE(report.ends_with(named[1] == "file" ? ".csv" : ".txt")) << message;
        EXPECT_EQ(r.err, "") << c.what;
        const Rows rows = wholeRows(out);
        EXPECT_EQ(paths(rows.summary), paths(rows.all)) << c.what;
        const std::vector<std::string> log = runLogRow(ws.work());
        ASSERT_EQ(log.size(), 12u) << c.what;
        EXPECT_EQ(log[2], "in/") << c.what;
        EXPECT_EQ(log[4], std::to_string(rows.all.size())) << c.what;
    }
    if (skipped) GTEST_SKIP() << "mounting a tmpfs is not permitted here; only the file size limit case ran";
}

// A PE file above the analysis limit, reached through a link, is mapped for
// the executable inspectors; cut while it is analysed, it gets its error row,
// and the run goes on with the other files, its totals and its run-log row,
// also when the parent started the program with SIGBUS blocked, and when the
// cut falls inside the file's last page, where the reads find zeros and no
// fault.
// The cut comes at the engine's first read of the file, which inotify tells
// the test: after the engine took the file's size, and about a second before
// the inspectors read the mapping, while the digests and the fuzzy hash read
// 150,000,000 bytes.
TEST(LiveTree, FileCutWhileItIsAnalysed) {
    constexpr off_t kSize = 150'000'000;
    struct Case {
        const char* workers;
        bool busBlocked;  // the parent starts the program with SIGBUS blocked
        off_t cutTo;      // inside the last page, no page is cut off whole, and no read faults
    } cases[] = {
        {"1", false, 0},    {"side by side", false, 0},         {"1", true, 0},
        {"side by side", true, 0}, {"side by side", false, kSize - 10},
    };
    for (const auto& [workers, busBlocked, cutTo] : cases) {
        const std::string what = std::string(workers) + (busBlocked ? ", SIGBUS blocked" : "") +
                                 (cutTo > 0 ? ", cut inside the last page" : "");
        e2e::Workspace ws;
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            writeFile(ws.work() / "in" / name, std::string("words of ") + name + "\n");
        const fs::path big = ws.work() / "big" / "big.exe";
        fs::create_directories(big.parent_path());
        e2e::sparseFile(big, kSize, "MZ");
        fs::create_symlink("../big/big.exe", ws.work() / "in" / "big.exe");

        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, big.c_str(), IN_ACCESS), 0);
        std::atomic<bool> cut{false};
        std::thread cutter([&] {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 60'000) == 1) cut = ::truncate(big.c_str(), cutTo) == 0;
        });
        e2e::Start start = withWorkers(workers);
        start.busSignalBlocked = busBlocked;
        const e2e::Outcome r = ws.run({"-i", "in"}, start);
        cutter.join();
        ::close(watch);
        ASSERT_TRUE(cut) << what;

        EXPECT_EQ(r.status, 0) << what;
        std::smatch totals;
        ASSERT_TRUE(std::regex_search(r.out, totals, kTotals)) << what << "\n" << r.out;
        EXPECT_EQ(totals[1], "4") << what;
        EXPECT_EQ(totals[2], "3") << what;
        EXPECT_EQ(totals[3], "1") << what;
        const Rows rows = wholeRows(ws.work() / "Reports");
        EXPECT_EQ(rows.all.size(), 3u) << what;
        EXPECT_EQ(rows.summary.size(), 3u) << what;
        EXPECT_EQ(rows.error, std::vector<std::string>{"\"in/big.exe\" , \"" + kSkipping + "\""}) << what;
        const std::vector<std::string> log = runLogRow(ws.work());
        ASSERT_EQ(log.size(), 12u) << what;
        EXPECT_EQ(log[4], "4") << what;
        EXPECT_EQ(log[10], "1") << what;
    }
}

// The least address space in which a run of one worker writes the row of
// one small text file: the program, its libraries, its tables, the built-in
// rules and the thread that compiles them. A run in less ends for memory.
rlim_t leastAddressSpace() {
    e2e::Workspace ws;
    writeFile(ws.work() / "in" / "a.txt", "words of a.txt\n");
    rlim_t fits = rlim_t{1} << 30, failsBelow = rlim_t{8} << 20;
    while (fits - failsBelow > (rlim_t{1} << 20)) {
        e2e::Start start;
        start.env = {{"SORVANE_WORKERS", "1"}};
        start.addressSpace = failsBelow + (fits - failsBelow) / 2;
        const e2e::Outcome r = ws.run({"-i", "in"}, start);
        const bool ran = r.status == 0 && r.out.ends_with(", Unspecified 1, Unknown 0\n");
        (ran ? fits : failsBelow) = *start.addressSpace;
    }
    return fits;
}

// The address space of the worker threads' stacks, beside the run's own;
// one worker runs on the run's own thread.
rlim_t workerStacks() {
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) stack.rlim_cur = 2 << 20;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 32u) * stack.rlim_cur;
}

// Under an address-space limit (ulimit -v, as batch systems set it) no file
// vanishes and nothing aborts: a file whose analysis lacks memory beside the
// others is analysed again alone, as one worker would, and only one that
// lacks it alone gets its error row, naming the cause, and counts as
// unknown. So a run side by side writes what a run of one worker writes.
// One level leaves room for every file alone, though not for the large ones
// side by side; the other for none of the large ones, whose mapping (the
// link to a PE file above the analysis limit) or buffer cannot be had. The
// room is beside what the run needs for itself, its worker threads' stacks
// among it.
TEST(LiveTree, AddressSpaceLimits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves terabytes of address space for its shadow memory; no limit leaves the "
                    "program room to start";
#endif
    constexpr int kEach = 25, kLarge = 6;
    constexpr rlim_t kMiB = rlim_t{1} << 20;
    e2e::Workspace ws;
    const fs::path fixtures = SORVANE_FIXTURES;
    for (int i = 0; i < kEach; ++i) {
        const fs::path in = ws.work() / "in";
        fs::create_directories(in);
        fs::copy_file(fixtures / "pe" / "pe32-all-keys.exe", in / fmt::format("p{:02}.exe", i));
        fs::copy_file(fixtures / "oleparse" / "macro.docm", in / fmt::format("d{:02}.docm", i));
        fs::copy_file(fixtures / "filekind" / "qpdf.pdf", in / fmt::format("f{:02}.pdf", i));
        writeFile(in / fmt::format("t{:02}.txt", i), fmt::format("plain words of text {}\n", i));
    }
    // Read whole, below the analysis limit; six at once take more than the
    // higher level leaves.
    std::vector<std::string> large;
    for (int i = 0; i < kLarge; ++i) {
        e2e::sparseFile(ws.work() / "in" / fmt::format("large{}.bin", i), 90'000'000);
        large.push_back(fmt::format("in/large{}.bin", i));
    }
    e2e::sparseFile(ws.work() / "big" / "big.exe", 150'000'000, "MZ");
    fs::create_symlink("../big/big.exe", ws.work() / "in" / "link.exe");
    large.push_back("in/link.exe");  // in name order, as the failures are sorted
    const size_t files = 4 * kEach + large.size();

    const rlim_t least = leastAddressSpace();
    struct Level {
        const char* what;
        rlim_t room;
        bool largeFit;
    } levels[] = {
        {"room for every file alone", 300 * kMiB, true},
        {"room for none of the large files", 48 * kMiB, false},
    };
    const fs::path lock = ws.work() / "Reports" / (e2e::reportStem() + ".lock");
    for (const Level& level : levels) {
        std::map<std::string, Rows> byWorkers;
        for (const std::string workers : {"1", "side by side"}) {
            e2e::Start start;
            start.addressSpace = least + level.room;
            if (workers == "1") {
                start.env = {{"SORVANE_WORKERS", "1"}};
            } else {
                *start.addressSpace += workerStacks();
            }
            const std::string what = fmt::format("{}, {}, limit {} KiB", level.what, workers, *start.addressSpace >> 10);
            const e2e::Outcome r = ws.run({"-i", "in"}, start);
            EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
            std::smatch totals;
            ASSERT_TRUE(std::regex_search(r.out, totals, std::regex("\nTotal ([0-9]+), .*, Unknown ([0-9]+)\n$")))
                << what << "\n" << r.out;
            const Rows rows = wholeRows(ws.work() / "Reports");
            EXPECT_EQ(totals[1], std::to_string(files)) << what;
            EXPECT_EQ(rows.all.size() + rows.error.size(), files) << what;
            EXPECT_EQ(totals[2], std::to_string(rows.error.size())) << what;
            std::vector<std::string> failed;
            for (const std::string& row : rows.error) {
                const std::vector<std::string> cells = split(row, '"');
                EXPECT_EQ(cells.at(3), "Error: Not enough memory for analysis") << what << ": " << row;
                failed.push_back(cells.at(1));
            }
            std::sort(failed.begin(), failed.end());
            EXPECT_EQ(failed, level.largeFit ? std::vector<std::string>{} : large) << what;
            EXPECT_FALSE(fs::exists(lock)) << what;
            byWorkers[workers] = rows;
        }
        // The first row that differs, if any.
        const auto difference = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
            for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
                const std::string left = i < a.size() ? a[i] : "(none)", right = i < b.size() ? b[i] : "(none)";
                if (left != right) return fmt::format("row {}:\n{}\n{}", i + 1, left, right);
            }
            return std::string();
        };
        const Rows& one = byWorkers["1"];
        const Rows& sideBySide = byWorkers["side by side"];
        EXPECT_EQ(difference(undated(sideBySide.all), undated(one.all)), "") << level.what;
        EXPECT_EQ(difference(undated(sideBySide.summary), undated(one.summary)), "") << level.what;
        EXPECT_EQ(difference(undated(sideBySide.alert), undated(one.alert)), "") << level.what;
        EXPECT_EQ(difference(sideBySide.error, one.error), "") << level.what;
    }
}

// Runs the program as a shell starts it, in the working folder, with the
// shell's redirections (">&-" closes standard output), and ends it after a
// minute; the status of a run that was ended so is 124. The console is what
// reached outFile and errFile in the workspace's root, if anything did.
e2e::Outcome runAsShellDoes(const e2e::Workspace& ws, const std::vector<std::string>& args,
                            const std::string& redirections) {
    const auto quoted = [](const std::string& s) { return "'" + std::regex_replace(s, std::regex("'"), "'\\''") + "'"; };
    const fs::path out = ws.root() / "console.out", err = ws.root() / "console.err";
    std::string command = "cd " + quoted(ws.work().string()) + " && exec timeout 60 " + quoted(SORVANE_BIN);
    for (const std::string& a : args) command += " " + quoted(a);
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " " + redirections;
    const int ws_ = std::system(command.c_str());
    e2e::Outcome r;
    r.status = WIFEXITED(ws_) ? WEXITSTATUS(ws_) : -1;
    if (fs::exists(out)) r.out = readFile(out);
    if (fs::exists(err)) r.err = readFile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// The program's own files are what they should be, whatever stands in their
// place or is missing at the start: no console text lands in a report or the
// run log, nothing waits on a FIFO or reads a device without end, a run log
// that cannot be opened is said, with status 1, after a run through every
// file, and a link in the lock's place is not followed.
TEST(LiveTree, OwnFilesThatAreNotWhatTheyShouldBe) {
    const std::string base = "Reports/" + e2e::reportStem();
    const std::string digestWarning =
        "\nWarning: Plugin MasterDigest - MasterDigest.txt cannot be read: Not a regular file\n";
    struct Case {
        const char* what;
        std::function<void(const fs::path& work)> setUp;
        std::vector<std::string> options;
        const char* redirections;
        int status;
        std::string said;  // a line the console shows; "" where it is closed
        size_t rows = 3;
        const char* unmade = "";  // a file the run must not make
    } cases[] = {
        {"standard output closed", [](const fs::path&) {}, {"-c", "-Xk-r"}, ">&-", 0, ""},
        // Without the run log, the first report would get descriptor 1.
        {"all three standard streams closed, no run log",
         [](const fs::path& work) { fs::create_directory(work / "Sorvane.log"); }, {"-c", "-Xk-r"},
         "<&- >&- 2>&-", 1, ""},
        // An open for writing would wait for a reader for ever.
        {"the run log a FIFO", [](const fs::path& work) { ASSERT_EQ(::mkfifo((work / "Sorvane.log").c_str(), 0644), 0); },
         {"-c"}, "", 1, ", Unknown 0\nRun log error: open Sorvane.log: Not a regular file\n"},
        // Another user who may write to the report folder would have the run
        // make a file wherever the link points.
        {"the lock a link that leads nowhere",
         [&base](const fs::path& work) {
             fs::create_directory(work / "Reports");
             fs::create_symlink("../made-by-the-run", work / (base + ".lock"));
         },
         {}, "", 1, "\nReport file error: open " + base + ".lock: Not a regular file\n", 0, "made-by-the-run"},
        // Reading it would never end.
        {"the master digest list a link to /dev/zero",
         [](const fs::path& work) { fs::create_symlink("/dev/zero", work / "MasterDigest.txt"); }, {"-md"}, "", 0,
         digestWarning},
        {"the master digest list a link to /dev/urandom",
         [](const fs::path& work) { fs::create_symlink("/dev/urandom", work / "MasterDigest.txt"); }, {"-md", "-c"}, "",
         0, digestWarning},
    };
    for (const Case& c : cases) {
        e2e::Workspace ws;
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(ws.work() / "in" / name, std::string("words of ") + name + "\n");
        c.setUp(ws.work());
        std::vector<std::string> args = {"-i", "in"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto started = std::chrono::steady_clock::now();
        const e2e::Outcome r = runAsShellDoes(ws, args, c.redirections);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        if (!c.said.empty()) {
            EXPECT_NE(r.out.find(c.said), std::string::npos) << c.what << "\n" << r.out;
        }
        const Rows rows = wholeRows(ws.work() / "Reports");
        EXPECT_EQ(rows.all.size(), c.rows) << c.what;
        EXPECT_EQ(rows.summary.size(), c.rows) << c.what;
        if (*c.unmade) {
            EXPECT_FALSE(fs::exists(ws.work() / c.unmade)) << c.what;
        }

        // No console text in any file the run wrote.
        for (const auto& entry : fs::recursive_directory_iterator(ws.work())) {
            if (!entry.is_regular_file()) continue;
            const std::string text = readFile(entry.path());
            for (const char* console : {"Sorvane.exe v", "Processing", "Completed time", "Total 3", "UNK Unspecified"})
                EXPECT_EQ(text.find(console), std::string::npos) << c.what << ": " << entry.path() << " holds " << console;
        }
        if (c.rows > 0 && fs::is_regular_file(ws.work() / "Sorvane.log")) {
            const std::vector<std::string> log = runLogRow(ws.work());
            EXPECT_TRUE(log.size() == 12 && log[4] == "3") << c.what;
        }
    }
}

// A run-log row that cannot be written (past a file size limit), or a run
// log that cannot be opened (owned by another user, as one left by a run
// with sudo is), is said on one line, as a report that cannot be written
// is, and the run ends with status 1 after going through every file; the
// run log keeps no part of the row.
TEST(LiveTree, RunLogThatCannotBeWritten) {
    e2e::Workspace ws;
    for (const char* name : {"a.txt", "b.txt"}) writeFile(ws.work() / "in" / name, std::string("words of ") + name + "\n");
    std::string log = "\"Date\",\"Completed\",\"Path\",\"Level\",\"Total\",\"Good\",\"Malicious\",\"Suspicious\","
                      "\"Low\",\"Unspecified\",\"Unknown\",\"Parameters\"\n";
    while (log.size() < 7900) log += "12/14/2026 07;33;00.000,0s,in/,0,2,0,0,0,0,2,0,[sorvane -i in]\n";
    // Within reach of the other user, but for the run log.
    fs::permissions(ws.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(ws.work(), fs::perms::all);
    std::string whyNot;
    const std::optional<e2e::Start> otherUser = e2e::unprivileged(ws, whyNot);
    for (const bool owned : {false, true}) {
        if (owned && !otherUser) {
            std::cout << "[  SKIPPED ] the run log owned by another user: " << whyNot << "\n";
            continue;
        }
        fs::remove_all(ws.work() / "Reports");
        writeFile(ws.work() / "Sorvane.log", log);
        e2e::Outcome r;
        if (owned) {
            // Another user's run log is no file of this user's to write,
            // root's own included.
            fs::permissions(ws.work() / "Sorvane.log", otherUser->user ? fs::perms::owner_read | fs::perms::owner_write |
                                                                             fs::perms::group_read | fs::perms::others_read
                                                                       : fs::perms::owner_read);
            r = ws.run({"-i", "in"}, *otherUser);
        } else {
            // Far above the reports and the console, a few bytes above the log.
            const testsupport::FileSizeLimit limit(log.size() + 10);
            r = ws.run({"-i", "in"});
        }
        EXPECT_EQ(r.status, 1) << owned;
        const std::string said = owned ? "open Sorvane.log: " + platform::errorText(EACCES) : "write Sorvane.log: File too large";
        EXPECT_TRUE(r.out.ends_with(", Unknown 0\nRun log error: " + said + "\n")) << r.out;
        EXPECT_EQ(r.err, "") << owned;
        EXPECT_EQ(readFile(ws.work() / "Sorvane.log"), log) << owned;
        EXPECT_EQ(wholeRows(ws.work() / "Reports").all.size(), 2u) << owned;
    }
}

// A link to a file above the analysis limit: the engine does not read it
// whole, and its File_Type column still names its kind from its head.
TEST(LiveTree, LinkToALargeFileGetsItsFileType) {
    e2e::Workspace ws;
    const fs::path big = ws.work() / "big";
    struct Case {
        const char* name;
        uintmax_t size;
        uint64_t at;  // where the kind's signature stands
        std::string signature;
        const char* type;
    } cases[] = {
        // The ISO 9660 test reads farthest into the head.
        {"iso", 100'000'001, 32769, "CD001", "iso"},
        {"png", 150'000'000, 0, "\x89PNG\r\n\x1a\n", "png"},
        {"exactly-at-limit", 100'000'000, 0, "\x89PNG\r\n\x1a\n", "png"},
        {"zeros", 100'000'001, 0, "", "-"},
        {"small", 100, 0, "\x89PNG\r\n\x1a\n", "png"},
    };
    for (const Case& c : cases) {
        e2e::sparseFile(big / c.name, c.size);
        std::fstream f(big / c.name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(c.at));
        f << c.signature;
        f.close();
        fs::create_directories(ws.work() / "in");
        fs::create_symlink(fs::path("../big") / c.name, ws.work() / "in" / (std::string("link-") + c.name));
    }
    const e2e::Outcome r = ws.run({"-i", "in"});
    EXPECT_EQ(r.status, 0);
    const Rows rows = wholeRows(ws.work() / "Reports");
    ASSERT_EQ(rows.all.size(), std::size(cases)) << r.out;
    for (const Case& c : cases) {
        bool found = false;
        for (const std::string& row : rows.summary) {
            const std::vector<std::string> cells = split(row, '\t');
            if (cells[3] != "\"in/link-" + std::string(c.name) + "\"") continue;
            found = true;
            EXPECT_EQ(cells[6], "\"" + std::string(c.type) + "\"") << c.name;
        }
        EXPECT_TRUE(found) << c.name;
    }
}

}  // namespace
