// The per-file plugin of the scan host: report files, report rows, the
// signature checker and the master digest list.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/md.hpp"
#include "plugin_qor/sigcheck.hpp"
#include "xk/xk.hpp"

namespace plugin_qor {

// SigCheck, CatRoot and VT_Score of one file; the values of "not run".
struct CheckerColumns {
    std::string status = "DNA";
    bool catRoot = false;
    std::string score = "DNA";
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
};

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

    // 0 until the first call of the run has removed the previous run's reports.
    int64_t currentCount = 0;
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
    // The master digest list as loaded for this run.
    MasterDigest digestList;
    // The plug-ins that fill single columns; tests script them.
    // Loads the master digest list; true when it is loaded.
    std::function<bool()> masterDigestLoad = [this] {
        MDEnable(digestList);
        return digestList.enabled;
    };
    // MD: whether the list holds the SHA-256 ("True" or "False").
    std::function<std::string(const std::string& sha256)> masterDigestAnswer = [this](const std::string& sha256) {
        return MD(digestList, sha256);
    };
    // SigCheck, CatRoot and VT_Score for one file.
    std::function<CheckerColumns(const std::string& path)> signatureCheck = [this](const std::string& path) {
        const SigCheckResult r = sigCheck(path, checkerApp, checkerTag);
        return CheckerColumns{r.status, r.catalog, r.score};
    };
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

// Analyses file n of the run and writes its rows. A plug-in that the options
// ask for but that cannot be used ends the run: then the warning is printed
// and the status to end the program with is returned.
[[nodiscard]] platform::ExitRequest QOR(Run& run, int64_t n, const std::string& path,
                                        const std::string& outLocation);

}  // namespace plugin_qor
