#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "plugin_qor/qor.hpp"
#include "plugin_qor/reports.hpp"
#include "plugin_qor/rows.hpp"
#include "xk/xk.hpp"

// Text reports end their lines with a single line feed everywhere.
#ifdef O_BINARY
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

namespace plugin_qor {

int64_t totalCount = 0;
int64_t goodCount = 0;
int64_t maliciousCount = 0;
int64_t suspiciousCount = 0;
int64_t lowCount = 0;
int64_t unspecifiedCount = 0;
int64_t unknownCount = 0;
int64_t currentCount = 0;

bool optXkReports = false;
bool optXkStrings = false;
bool optXkTag = false;
bool optSigcheck = false;
bool optSigcheckV = false;
bool optSigcheckVA = false;
bool optSigcheckVF = false;
bool optMD = false;
std::set<std::string> visited;
std::string reportDir;

bool wantFolder = false;
bool reportText = false;
bool stringsText = false;
bool stringsOn = false;
bool engineVerbose = false;
bool sigEnabled = false;
bool mdEnabled = false;
std::string checkerApp;
std::string checkerTag;

namespace {

// Opens a report file for appending for the length of one call, creating it
// with its header row when it does not exist. A file that cannot be opened
// loses what would be written to it.
void openReport(platform::AppendFile& file, const std::string& name, const std::string& headerRow) {
    const bool missing = platform::stat(name).notFound();
    if (file.open(name, 0644, true) == 0 && missing) file.write(headerRow);
}

// One write per line, so that a row is never split between writers.
void writeLine(platform::AppendFile& file, const std::string& row) {
    file.write(row + "\n");
}

[[noreturn]] void endRun(const char* warning) {
    std::printf("\n%s\n", warning);
    platform::exitProcess(0);
}

void countUnknown() {
    ++unknownCount;
    ++totalCount;
}

// Counts the verdict word of an analysed file; the tests are independent, so
// "suspicious high" counts as suspicious and "malicious critical" as
// malicious. A word that matches none of them counts as unknown, so that the
// file stays in the total.
void countResult(const std::string& result) {
    bool matched = false;
    const auto test = [&](const char* word, int64_t& counter) {
        if (result.find(word) == std::string::npos) return;
        ++counter;
        matched = true;
    };
    test("good", goodCount);
    test("malicious", maliciousCount);
    test("suspicious", suspiciousCount);
    test("low", lowCount);
    test("Unspecified", unspecifiedCount);
    if (!matched) ++unknownCount;
    ++totalCount;
}

void reconcile(int64_t n) {
    if (n == totalCount) return;
    unknownCount += n - totalCount;
    if (unknownCount < 0) unknownCount = 0;
    totalCount = goodCount + maliciousCount + suspiciousCount + lowCount + unspecifiedCount + unknownCount;
}

std::string errorRow(const std::string& path, const char* message) {
    return "\"" + path + "\" , \"" + message + "\"";
}

// Writes the text report under a fresh random name; the name is taken
// exclusively, so an existing report is never overwritten. Returns the full
// name, or empty after printing why the file could not be created.
std::string writeTextReport(const std::string& folder, const std::string& text) {
    std::random_device random;
    for (;;) {
        const std::string name = folder + platform::kSep + std::to_string(static_cast<uint32_t>(random())) + ".txt";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | kBinary, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            std::printf("Report folder error: open %s: %s\n", name.c_str(), platform::errorText(errno).c_str());
            return {};
        }
        const std::string bytes = text + "\n";
        (void)!::write(fd, bytes.data(), bytes.size());
        ::close(fd);
        return name;
    }
}

void readOptions() {
    platform::parseCommandLine();
    const platform::OptionSet& options = platform::commandLine();
    optXkReports = options.on("Xk-r");
    optXkStrings = options.on("Xk-s");
    optXkTag = options.on("Xk-t");
    optSigcheck = options.on("sigcheck");
    optSigcheckV = options.on("sigcheck-v");
    optSigcheckVA = options.on("sigcheck-va");
    optSigcheckVF = options.on("sigcheck-vf");
    optMD = options.on("md");
    visited = options.given();
}

void setUpChecker() {
    if (sigEnabled) return;
    if (optSigcheckV || optSigcheckVA) {
        checkerTag = "pscvtFlag";
    } else if (optSigcheckVF) {
        if (!mdExists) endRun("Warning: Plugin sigcheck-vf - MasterDigest does not exist.");
        checkerTag = "pscvtFlag";
    } else if (optSigcheck) {
        checkerTag = "pscFlag";
    } else {
        return;
    }
    sigEnabled = true;
    checkerApp = "sigcheck64.exe";
    SigCheckExists();
}

// Steps of one call up to the report files: options, engine switches and the
// plug-ins that must be usable before any report of the run is touched.
void prepare(const std::string& outLocation) {
    readOptions();
    reportDir = (visited.count("o") ? outLocation : std::string("Reports")) + platform::kSep;
    if (visited.count("c")) engineVerbose = true;
    if (optXkTag) runEngine().Tags();
    if (optXkReports) wantFolder = reportText = true;
    if (optXkStrings) wantFolder = stringsText = true;
    runEngine().XkStrings();
    stringsOn = true;

    setUpChecker();
    if (visited.count("md")) {
        if (!mdExists) endRun("Warning: Plugin MasterDigest does not exist.");
        if (masterDigestLoad()) mdEnabled = true;
        if (!mdEnabled) endRun("Warning: Plugin MasterDigest is not enabled.");
    }
    if (sigEnabled && !checkerVerified) endRun("Warning: Plugin SigCheck not verified or authorized.");
}

struct ReportNames {
    std::string all, summary, alert, error, digest, folder;
};

ReportNames reportNames() {
    std::string host;
    if (!platform::hostName(host)) {
        std::printf("%s\n", platform::errorText(errno).c_str());
        platform::exitProcess(0);
    }
    const ReportSuffixes& s = reportSuffixes();
    const std::string base = reportDir + host + "_";
    return ReportNames{base + s.all, base + s.summary, base + s.alert, base + s.error, base + s.digest, base + s.folder};
}

void removePreviousRun(const ReportNames& names) {
    for (const std::string* name : {&names.all, &names.digest, &names.summary, &names.alert, &names.error})
        ::unlink(name->c_str());
    if (reportDir == std::string("Reports") + platform::kSep) {
        std::error_code ignored;
        std::filesystem::remove_all(names.folder, ignored);
    }
    currentCount = -1;
}

}  // namespace

void QOR(int64_t n, const std::string& path, const std::string& outLocation) {
    platform::AppendFile all, summary, errors, alerts, digest;
    bool counted = false;
    try {
        prepare(outLocation);
        const ReportNames names = reportNames();
        if (currentCount == 0) removePreviousRun(names);

        const HeaderRows& headers = headerRows();
        openReport(all, names.all, headers.all);
        openReport(summary, names.summary, headers.summary);
        openReport(errors, names.error, headers.error);
        openReport(alerts, names.alert, headers.all);
        if (mdEnabled) openReport(digest, names.digest, headers.summary);
        if (wantFolder) platform::makeDir(names.folder, 0700);

        const platform::FileStatus status = platform::lstat(path);
        if (status.err != 0) {
            countUnknown();
            return;
        }
        if (status.size > 0 && status.size < maxFileSize) {
            XkRows rows = Xk(n, path);
            std::string reportValue = "-";
            if (wantFolder && platform::charCount(rows.text) > 50) {
                reportValue = writeTextReport(names.folder, rows.text);
                if (reportValue.empty()) {
                    countUnknown();
                    return;
                }
            }
            rows.versionRow += "\t\"" + reportValue + "\"";
            if (rows.versionRow.size() > 5) {
                const std::string line = rows.summaryRow + "\t" + rows.versionRow;
                writeLine(all, line);
                writeLine(summary, rows.summaryRow);
                if (rows.code > 2) writeLine(alerts, line);
                if (mdEnabled && rows.md != "True") writeLine(digest, rows.summaryRow);
            } else {
                writeLine(errors, errorRow(path, "Error: Skipping file due to locked, permissions, size or no data."));
            }
            const size_t tab = rows.summaryRow.find('\t');
            if (tab == std::string::npos) {
                countUnknown();
            } else {
                const size_t next = rows.summaryRow.find('\t', tab + 1);
                countResult(rows.summaryRow.substr(tab + 1, next == std::string::npos ? next : next - tab - 1));
            }
            counted = true;
        } else if (status.size <= 0) {
            writeLine(errors, errorRow(path, "Error: Zero Length Detected"));
        } else {
            writeLine(errors, errorRow(path, "Error: File is too large for analysis"));
        }

        // A file with a size error is counted here, as unknown.
        reconcile(n);
        counted = true;
        if (platform::stat(names.error).size == static_cast<int64_t>(headers.error.size())) {
            errors.close();
            ::unlink(names.error.c_str());
        }
    } catch (...) {
        // One file's failure must not end the run; the file still counts.
        if (!counted) countUnknown();
    }
}

}  // namespace plugin_qor
