// The per-file plugin of the scan host: report files, report rows, the
// signature checker and the master digest list.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/console.hpp"
#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/md.hpp"
#include "plugin_qor/report_files.hpp"
#include "plugin_qor/sigcheck.hpp"
#include "xk/xk.hpp"

namespace plugin_qor {

// SigCheck, CatRoot and VT_Score of one file; the values of "not run".
struct CheckerColumns {
    std::string status = "DNA";
    bool catRoot = false;
    std::string score = "DNA";
};

// The five results of the row builder.
struct XkRows {
    std::string text;        // for the per-file text report
    std::string versionRow;  // 12 TAB-separated columns
    std::string summaryRow;  // 23 TAB-separated columns
    int code = 0;            // the engine's result code
    std::string md;          // "True", "False", "DNA" or empty
};

// The engine entry the row builder calls: the file's path and the mode text.
// The engine shows the file's bytes to the third argument once it has read them.
using EngineEntry =
    std::function<xk::XkResult(const std::string& path, const std::string& mode, const xk::ContentSeen& seen)>;

// What follows "<host>_" in each report name; the stem is the program's.
struct ReportSuffixes {
    std::string all;      // Report_<stem>_All.csv
    std::string summary;  // Report_<stem>_Summary.csv
    std::string alert;    // Report_<stem>_Alert.csv
    std::string error;    // Report_<stem>_Error.csv
    std::string digest;   // Report_<stem>_Digest.csv
    std::string folder;   // Report_<stem>_Folder (the text reports)
    std::string lock;     // Report_<stem>.lock (the run that writes the reports)
};

// The program's status when a report could not be written, or the report
// folder not taken for the run.
inline constexpr int kWriteFailedStatus = 1;
// The program's status when a warning ended the run before its work: an
// argument not understood, an input missing or unreadable, a requested
// plugin missing or not usable. A script must tell these from a good run.
inline constexpr int kWarningStatus = 2;

// The plugin's state for one run of the program. The program's entry owns
// it and hands it to every call; QOR sets it before it hands a file to the
// row builder, which reads it.
struct Run {
    explicit Run(platform::CommandLine& commandLine) : commandLine(commandLine) {}
    // The plug-in entries below refer to this run's own values.
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The run's command line, parsed again for every file.
    platform::CommandLine& commandLine;

    // Built by init from the program's stem.
    ReportSuffixes suffixes;

    // Copies of the plugin switches, taken afresh from the command line on
    // every call. The value of "-md" is never used: given is what counts.
    bool optXkReports = false;   // -Xk-r
    bool optXkStrings = false;   // -Xk-s
    bool optXkTag = false;       // -Xk-t
    bool optSigcheck = false;    // -sigcheck
    bool optSigcheckV = false;   // -sigcheck-v
    bool optSigcheckVA = false;  // -sigcheck-va
    bool optSigcheckVF = false;  // -sigcheck-vf
    // Names of the options actually given, rebuilt on every call.
    std::set<std::string> visited;
    // Report folder, ending with the path separator.
    std::string reportDir;

    // Per-run switches: they only ever go from off to on.
    bool wantFolder = false;     // per-file text reports are wanted
    bool reportText = false;     // the text report holds the engine's report
    bool stringsText = false;    // the text report holds the extracted strings
    bool stringsOn = false;      // the strings are collected
    bool engineVerbose = false;  // -c: the engine prints its console lines
    bool sigEnabled = false;     // a checker option was given and the checker set up
    bool mdEnabled = false;      // the master digest list is loaded

    // Probes: the checker program is present and the engine rates it good;
    // the master digest list is present.
    bool checkerVerified = false;
    bool mdExists = false;
    // The checker program and its mode ("pscvtFlag" with the detection
    // query, "pscFlag" plain), for the checker to run.
    std::string checkerApp;
    std::string checkerTag;

    // The report folder, this run's alone from before the walk to the end
    // of the run: no other run removes or writes its reports meanwhile.
    platform::LockFile reportLock;
    // What the plug-ins' checks before the run touched any report said: their
    // console lines, and the end of the run that one of them asked for. The
    // first file's turn takes them over, so that they reach the console
    // where a check in that turn would have put them.
    std::string startConsole;
    platform::ExitRequest startExit;
    // The report files as the last turn left them.
    ReportFiles reportFiles;
    // A report could not be written: the call that met it ended the run, and
    // the host still appends the run's row to the run log.
    bool reportWriteFailed = false;
    // Verdict counters of the whole run; unknownCount is not read by the host.
    int64_t totalCount = 0;
    int64_t goodCount = 0;
    int64_t maliciousCount = 0;
    int64_t suspiciousCount = 0;
    int64_t lowCount = 0;
    int64_t unspecifiedCount = 0;
    int64_t unknownCount = 0;

    // The engine's own state for this run: its switches, tables and
    // built-in data.
    xk::Engine engine;
    // The analysis engine; the program's entry wires it, tests script it.
    EngineEntry engineEntry;
    // The plug-ins that fill single columns; tests script them.
    // Loads the master digest list when the file changed since the last load;
    // true when it is loaded. A list that leaves no digest listed for a
    // reason the operator must know gets its warning line here, once per
    // load, in the file's console lines.
    std::function<bool()> masterDigestLoad = [this] {
        if (const std::string warning = MDEnable(masterDigest_); !warning.empty()) {
            // With -c on, the host's progress line for the file stands open,
            // without a line end, when the file's lines come.
            platform::consoleWrite((commandLine.options.on("c") ? "\n" : "") + warning + "\n");
        }
        return masterDigest_.enabled();
    };
    // MD: whether the list, as the file's turn loaded it, holds the SHA-256
    // ("True" or "False").
    std::function<std::string(const DigestKeys& list, const std::string& sha256)> masterDigestAnswer =
        [](const DigestKeys& list, const std::string& sha256) { return MD(list, sha256); };
    // SigCheck, CatRoot and VT_Score for one file.
    std::function<CheckerColumns(const std::string& path)> signatureCheck = [this](const std::string& path) {
        const SigCheckResult r = sigCheck(path, checkerApp, checkerTag);
        return CheckerColumns{r.status, r.catalog, r.score};
    };

    // The keys of the master digest list as last loaded. A file's turn takes
    // them before its analysis starts, on the host, and the analysis looks
    // its digest up in them alone: so every file gets the answer of the list
    // as it stood in its own turn, however many later turns load it again
    // while the analysis runs.
    std::shared_ptr<const DigestKeys> digestKeys() const { return masterDigest_.keys(); }

private:
    MasterDigest masterDigest_;
};

// Start-up: adds the plugin switches to the run's option set and builds the
// report-file names from the program's stem; then the first look for the
// master digest list.
void init(Run& run);

// Usage text with the plugin part (runs the two probes first) and without.
void Usage2(Run& run);
void Usage3();
// The engine banner and one line end.
std::string Logo();

// Probes: set checkerVerified / mdExists.
void SigCheckExists(Run& run);
void MDexists(Run& run);

// Before the walk of a run that writes reports: takes the report folder for
// the run, checks every plug-in that the options ask for, then removes the
// previous run's reports (with the default report folder also its text
// reports). A folder that another run holds, or whose lock cannot be taken,
// ends the run at once with one line and kWriteFailedStatus, before
// anything in it is touched; a host name that cannot be read ends it as QOR
// does. A plug-in that cannot be used leaves the reports as they are, and
// the first file's turn ends the run with its warning.
[[nodiscard]] platform::ExitRequest StartRun(Run& run, const std::string& outLocation);

// Analyses file n of the run and writes its rows. A plug-in that the options
// ask for but that cannot be used ends the run: then the warning is printed
// and the status to end the program with is returned. So does a report that
// cannot be written, with kWriteFailedStatus and reportWriteFailed set.
[[nodiscard]] platform::ExitRequest QOR(Run& run, int64_t n, const std::string& path,
                                        const std::string& outLocation);

// QOR in its three stages, so that files can be analysed side by side while
// everything with an order is done in the order the files are handed on:
// QOR is Finish(run, n, path, Begin(run, outLocation), Analyse of the path).

// What the first stage leaves for the file's turn.
struct Begun {
    platform::ExitRequest exit;  // a plug-in that cannot be used ends the run
    bool failed = false;         // a failure ended the call
    std::string console;         // the stage's console lines, written in the file's turn
    // The master digest list as this turn found it, for the file's lookup.
    std::shared_ptr<const DigestKeys> digests = std::make_shared<const DigestKeys>();
};
// The options, the engine's switches and the plug-ins, up to the warnings
// that end the run; on the host, in the order of the files, before the
// file's analysis starts. After the first file of the run it changes nothing
// that an analysis reads.
Begun Begin(Run& run, const std::string& outLocation);

// One file's analysis: the size test and the row builder.
struct FileAnalysis {
    platform::FileStatus status;  // the file's status as the size test read it
    std::optional<XkRows> rows;   // for a file of acceptable size
    std::exception_ptr failure;   // a failure that ended the row builder (a malformed report)
    std::string console;          // the analysis's console lines, written in the file's turn
    // Memory ran out before the analysis was done; nothing else holds. A
    // run with several analyses at once may have one alone try again.
    bool outOfMemory = false;
};
// Reads the run and changes nothing in it, so analyses of several files may
// run at once, each on its own thread, once Begin has run for their file.
// digests: the list that the file's Begin found (Begun::digests).
FileAnalysis Analyse(const Run& run, const std::string& path, const DigestKeys& digests);

// The file's turn: report files, text report, rows and counts. The analysis
// is asked for where QOR analyses the file, after the report files are open;
// an analysis done before the turn allows the reports to be kept open.
[[nodiscard]] platform::ExitRequest Finish(Run& run, int64_t n, const std::string& path, Begun begun,
                                           const std::function<FileAnalysis()>& analysis,
                                           ReportHandling handling);

}  // namespace plugin_qor
