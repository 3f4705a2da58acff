#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <new>
#include <random>
#include <utility>

#include "platform/console.hpp"
#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "plugin_qor/reports.hpp"
#include "plugin_qor/rows.hpp"
#include "xk/xk.hpp"

namespace plugin_qor {

namespace {

platform::ExitRequest endRun(const char* warning) {
    platform::consoleWrite(std::string("\n") + warning + "\n");
    return kWarningStatus;
}

void countUnknown(Run& run) {
    ++run.unknownCount;
    ++run.totalCount;
}

// Counts the verdict word of an analysed file; the tests are independent, so
// "suspicious high" counts as suspicious and "malicious critical" as
// malicious. A word that matches none of them counts as unknown, so that the
// file stays in the total.
void countResult(Run& run, const std::string& result) {
    bool matched = false;
    const auto test = [&](const char* word, int64_t& counter) {
        if (result.find(word) == std::string::npos) return;
        ++counter;
        matched = true;
    };
    test("good", run.goodCount);
    test("malicious", run.maliciousCount);
    test("suspicious", run.suspiciousCount);
    test("low", run.lowCount);
    test("Unspecified", run.unspecifiedCount);
    if (!matched) ++run.unknownCount;
    ++run.totalCount;
}

void reconcile(Run& run, int64_t n) {
    if (n == run.totalCount) return;
    run.unknownCount += n - run.totalCount;
    if (run.unknownCount < 0) run.unknownCount = 0;
    run.totalCount = run.goodCount + run.maliciousCount + run.suspiciousCount + run.lowCount + run.unspecifiedCount +
                     run.unknownCount;
}

constexpr const char* kSkipping = "Error: Skipping file due to locked, permissions, size or no data.";
// A file whose analysis ran out of memory, also when it had the run's
// memory to itself.
constexpr const char* kOutOfMemory = "Error: Not enough memory for analysis";
// The first words of the line that ends the run at a report that cannot be
// written: a report file, or a text report in its folder.
constexpr const char* kReportFileError = "Report file error";
constexpr const char* kTextReportError = "Report folder error";

std::string errorRow(const std::string& path, const char* message) {
    return "\"" + platform::escapeName(path) + "\" , \"" + message + "\"";
}

// Writes the text report under a fresh random name; the name is taken
// exclusively, so an existing report is never overwritten. name becomes the
// full name; a file whose write failed is removed again.
WriteResult writeTextReport(const std::string& folder, const std::string& text, std::string& name) {
    std::random_device random;
    for (;;) {
        name = folder + platform::kSep + std::to_string(static_cast<uint32_t>(random())) + ".txt";
        const platform::FileError failed = platform::writeNewFile(name, 0600, text + "\n");
        if (failed.err == EEXIST) continue;
        if (failed.err != 0) return WriteFailure{failed, name};
        return {};
    }
}

// The line that names a report that cannot be written and the system's error.
void writeFailureLine(const char* what, const WriteFailure& failed) {
    platform::consoleWrite(fmt::format("{}: {} {}: {}\n", what, failed.error.op, failed.name,
                                       platform::errorText(failed.error.err)));
}

// A report that cannot be written ends the run at once, with one line that
// names it and the system's error: every later row would be lost as well,
// and a run that lost rows must not pass for a complete one.
platform::ExitRequest endOnFailedWrite(Run& run, const char* what, const WriteFailure& failed) {
    writeFailureLine(what, failed);
    run.reportWriteFailed = true;
    return kWriteFailedStatus;
}

// Analyses of earlier files read the run's switches while a later file's
// call takes them afresh. Within a run every call parses the same command
// line, so after the first call nothing changes; a value is written only
// when it does, and so never while an analysis may read it.
template <typename T>
void keep(T& value, const T& now) {
    if (value != now) value = now;
}
// The per-run switches only ever go from off to on.
void turnOn(bool& value) { keep(value, true); }

void readOptions(Run& run) {
    run.commandLine.parse();
    const platform::OptionSet& options = run.commandLine.options;
    keep(run.optXkReports, options.on("Xk-r"));
    keep(run.optXkStrings, options.on("Xk-s"));
    keep(run.optXkTag, options.on("Xk-t"));
    keep(run.optSigcheck, options.on("sigcheck"));
    keep(run.optSigcheckV, options.on("sigcheck-v"));
    keep(run.optSigcheckVA, options.on("sigcheck-va"));
    keep(run.optSigcheckVF, options.on("sigcheck-vf"));
    run.visited = options.given();
}

platform::ExitRequest setUpChecker(Run& run) {
    if (run.sigEnabled) return {};
    if (run.optSigcheckV || run.optSigcheckVA) {
        run.checkerTag = "pscvtFlag";
    } else if (run.optSigcheckVF) {
        if (!run.mdExists) return endRun("Warning: Plugin sigcheck-vf - MasterDigest does not exist.");
        run.checkerTag = "pscvtFlag";
    } else if (run.optSigcheck) {
        run.checkerTag = "pscFlag";
    } else {
        return {};
    }
    run.sigEnabled = true;
    run.checkerApp = "sigcheck64.exe";
    SigCheckExists(run);
    return {};
}

void nameReportFolder(Run& run, const std::string& outLocation) {
    run.reportDir = (run.visited.count("o") ? outLocation : std::string("Reports")) + platform::kSep;
}

// Steps of one call up to the report files: options, engine switches and the
// plug-ins that must be usable before any report of the run is touched.
platform::ExitRequest prepare(Run& run, const std::string& outLocation) {
    readOptions(run);
    nameReportFolder(run, outLocation);
    if (run.visited.count("c")) turnOn(run.engineVerbose);
    if (run.optXkTag) run.engine.Tags();
    if (run.optXkReports) {
        turnOn(run.wantFolder);
        turnOn(run.reportText);
    }
    if (run.optXkStrings) {
        turnOn(run.wantFolder);
        turnOn(run.stringsText);
    }
    run.engine.XkStrings();
    turnOn(run.stringsOn);

    if (platform::ExitRequest exit = setUpChecker(run)) return exit;
    if (run.visited.count("md")) {
        if (!run.mdExists) return endRun("Warning: Plugin MasterDigest does not exist.");
        if (run.masterDigestLoad()) turnOn(run.mdEnabled);
        if (!run.mdEnabled) return endRun("Warning: Plugin MasterDigest is not enabled.");
    }
    if (run.sigEnabled && !run.checkerVerified) return endRun("Warning: Plugin SigCheck not verified or authorized.");
    return {};
}

ReportNames reportNames(const Run& run, const std::string& host) {
    const ReportSuffixes& s = run.suffixes;
    const std::string base = run.reportDir + host + "_";
    return ReportNames{base + s.all,    base + s.summary, base + s.alert, base + s.error,
                       base + s.digest, base + s.folder,  base + s.lock,  run.reportDir};
}

void removePreviousRun(const Run& run, const ReportNames& names) {
    // A report that is missing or cannot be removed is no concern here.
    for (const std::string* name : {&names.all, &names.digest, &names.summary, &names.alert, &names.error})
        platform::removeFile(*name);
    if (run.reportDir == std::string("Reports") + platform::kSep) platform::removeTree(names.folder);
}

// The host name, or the end of the run with the system's error text.
platform::ExitRequest readHostName(std::string& host) {
    if (platform::hostName(host)) return {};
    std::printf("%s\n", platform::errorText(errno).c_str());
    return 0;
}

}  // namespace

platform::ExitRequest StartRun(Run& run, const std::string& outLocation) {
    readOptions(run);
    nameReportFolder(run, outLocation);
    std::string host;
    if (platform::ExitRequest exit = readHostName(host)) return exit;
    const ReportNames names = reportNames(run, host);
    // The lock file is named after the reports, so that runs of another
    // host or program, whose reports have other names, are not held.
    if (const platform::FileError failed = run.reportLock.take(names.lock); failed.err != 0) {
        if (failed.err == EWOULDBLOCK) {
            platform::consoleWrite(
                fmt::format("Report folder in use by another run: {}\n", platform::escapeName(run.reportDir)));
        } else {
            writeFailureLine(kReportFileError, WriteFailure{failed, names.lock});
        }
        return kWriteFailedStatus;
    }
    // A run that a plug-in ends must leave the previous run's reports as
    // they were.
    Begun checked = Begin(run, outLocation);
    run.startConsole = std::move(checked.console);
    run.startExit = checked.exit;
    if (!run.startExit) removePreviousRun(run, names);
    return {};
}

Begun Begin(Run& run, const std::string& outLocation) {
    Begun begun;
    begun.console = std::exchange(run.startConsole, {});
    if (run.startExit) {
        begun.exit = std::exchange(run.startExit, {});
        return begun;
    }
    // The checker's vetting analyses the checker, whose console lines belong
    // to this file's turn.
    platform::ConsoleBuffer console;
    try {
        begun.exit = prepare(run, outLocation);
    } catch (const std::exception&) {
        begun.failed = true;
    }
    begun.digests = run.digestKeys();
    begun.console += console.take();
    return begun;
}

FileAnalysis Analyse(const Run& run, const std::string& path, const DigestKeys& digests) {
    FileAnalysis a;
    platform::ConsoleBuffer console;
    try {
        a.status = platform::lstat(path);
        if (a.status.err == 0 && a.status.size > 0 && a.status.size < xk::XkFileMax) {
            try {
                a.rows = Xk(run, path, digests);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                a.failure = std::current_exception();
            }
        }
        a.console = console.take();
    } catch (const std::bad_alloc&) {
        // Whatever the analysis made up to there is no result of the file's,
        // its console lines included.
        a.rows.reset();
        a.failure = nullptr;
        a.console.clear();
        a.outOfMemory = true;
    }
    return a;
}

platform::ExitRequest Finish(Run& run, int64_t n, const std::string& path, Begun begun,
                             const std::function<FileAnalysis()>& analysis, ReportHandling handling) {
    platform::consoleWrite(begun.console);
    if (begun.exit) return begun.exit;
    if (begun.failed) {
        countUnknown(run);
        return {};
    }
    ReportFiles& reports = run.reportFiles;
    bool counted = false;
    try {
        std::string host;
        if (platform::ExitRequest exit = readHostName(host)) return exit;
        const ReportNames names = reportNames(run, host);

        if (WriteResult failed = reports.open(names, run.mdEnabled, handling)) {
            reports.endTurn();
            return endOnFailedWrite(run, kReportFileError, *failed);
        }
        // Whatever ends the turn early leaves the error report as a turn of
        // its own would.
        struct TurnEnd {
            ReportFiles& reports;
            bool ended = false;
            ~TurnEnd() {
                if (!ended) reports.abandonTurn();
            }
        } turn{reports};
        // A report that cannot be written ends the turn as one that ran to
        // its end, but without the rows it wrote, and the run with it.
        const auto writeFailed = [&](const char* what, const WriteFailure& failed) {
            turn.ended = true;
            reports.takeBack();
            reports.endTurn();
            return endOnFailedWrite(run, what, failed);
        };
        if (run.wantFolder) platform::makeDir(names.folder, 0700);

        FileAnalysis analysed = analysis();
        platform::consoleWrite(analysed.console);
        // However long the analysis took, the rows go to the reports that
        // their names hold now.
        if (WriteResult notOpen = reports.check()) return writeFailed(kReportFileError, *notOpen);
        const platform::FileStatus& status = analysed.status;
        WriteResult failed;
        if (analysed.outOfMemory) {
            failed = reports.writeError(errorRow(path, kOutOfMemory));
        } else if (status.err != 0) {
            // Gone since the walk listed it, or a path longer than the
            // system takes: not analysed, as a file that cannot be read.
            failed = reports.writeError(errorRow(path, kSkipping));
        } else if (status.size > 0 && status.size < xk::XkFileMax) {
            if (analysed.failure) std::rethrow_exception(analysed.failure);
            XkRows& rows = *analysed.rows;
            std::string reportValue = "-";
            try {
                if (run.wantFolder && platform::charCount(rows.text) > 50) {
                    if (WriteResult notWritten = writeTextReport(names.folder, rows.text, reportValue))
                        return writeFailed(kTextReportError, *notWritten);
                }
                rows.versionRow += "\t\"" + platform::escapeName(reportValue) + "\"";
                if (rows.versionRow.size() > 5) {
                    const std::string line = rows.summaryRow + "\t" + rows.versionRow;
                    failed = reports.writeAll(line);
                    if (!failed) failed = reports.writeSummary(rows.summaryRow);
                    if (!failed && rows.code > 2) failed = reports.writeAlert(line);
                    if (!failed && run.mdEnabled && rows.md != "True") failed = reports.writeDigest(rows.summaryRow);
                } else {
                    failed = reports.writeError(errorRow(path, kSkipping));
                }
            } catch (const std::bad_alloc&) {
                // Memory that ran out before the file's rows were all written
                // is the file's failure, as in its analysis: its rows go
                // again and its error row stands in their place.
                reports.takeBack();
                if (reportValue != "-") platform::removeFile(reportValue);
                reportValue = "-";
                failed = reports.writeError(errorRow(path, kOutOfMemory));
                rows.summaryRow.clear();  // counted as unknown
            }
            if (failed) {
                // No row names the text report any more.
                if (reportValue != "-") platform::removeFile(reportValue);
                return writeFailed(kReportFileError, *failed);
            }
            const size_t tab = rows.summaryRow.find('\t');
            if (tab == std::string::npos) {
                countUnknown(run);
            } else {
                const size_t next = rows.summaryRow.find('\t', tab + 1);
                countResult(run, rows.summaryRow.substr(tab + 1, next == std::string::npos ? next : next - tab - 1));
            }
            counted = true;
        } else if (status.size <= 0) {
            failed = reports.writeError(errorRow(path, "Error: Zero Length Detected"));
        } else {
            failed = reports.writeError(errorRow(path, "Error: File is too large for analysis"));
        }
        if (failed) return writeFailed(kReportFileError, *failed);

        // A file with an error row of its own is counted here, as unknown.
        reconcile(run, n);
        counted = true;
        turn.ended = true;
        reports.endTurn();
    } catch (const std::exception&) {
        // A failure while one file is handled (a malformed report among
        // them) must not end the run; the file still counts.
        if (!counted) countUnknown(run);
    }
    return {};
}

platform::ExitRequest QOR(Run& run, int64_t n, const std::string& path, const std::string& outLocation) {
    Begun begun = Begin(run, outLocation);
    const std::shared_ptr<const DigestKeys> digests = begun.digests;
    return Finish(run, n, path, std::move(begun), [&] { return Analyse(run, path, *digests); }, ReportHandling::perTurn);
}

}  // namespace plugin_qor
