// Report rows from the engine's report text: the row builder Xk, the version
// fallback vsi and the flattening of a report into a key table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "xk/xk.hpp"

namespace plugin_qor {

// A report text that cannot be taken apart. It ends the file's call in QOR
// without rows; it is not the failure result.
struct MalformedReport : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The five results of the row builder.
struct XkRows {
    std::string text;        // for the per-file text report
    std::string versionRow;  // 12 TAB-separated columns
    std::string summaryRow;  // 23 TAB-separated columns
    int code = 0;            // the engine's result code
    std::string md;          // "True", "False", "DNA" or empty
};

// What the row builder returns when the engine gave no usable report.
XkRows failureResult();

// Key table of a report text: the last value of every key.
using ReportFields = std::map<std::string, std::string>;
// Throws MalformedReport for an item without a colon.
ReportFields flatten(const std::string& report);

// Version lines found in the extracted strings, as report lines, when the
// report says the version resource could not be read ("VSInfo" 2).
std::string vsi(const std::string& strings, const std::string& report);

// The host's report-line formatter is the engine's.
inline std::string pf2(std::string_view msg) { return xk::pf2(msg); }

// Analyses one file and builds its rows (n, the running number, is unused).
XkRows Xk(int64_t n, const std::string& path);

// The row building behind Xk, given the file-type column and the engine's
// results.
XkRows buildRows(const std::string& path, const std::string& fileType, const xk::XkResult& engine);

// The engine entry that Xk calls; tests put a scripted engine here.
using EngineEntry = std::function<xk::XkResult(const std::string& path, const std::string& mode)>;
extern EngineEntry engineEntry;

// The plug-ins that fill single columns, called through replaceable entries
// (tests script them). Until they are wired in, each keeps its column at the
// value of "not run".
struct CheckerColumns {
    std::string status = "DNA";
    bool catRoot = false;
    std::string score = "DNA";
};
// File_Type: the extension of the file's kind, "-" when none matches.
extern std::function<std::string(const std::string& content)> fileTypeColumn;
// Loads the master digest list; true when it is loaded.
extern std::function<bool()> masterDigestLoad;
// MD: whether the list holds the SHA-256 ("True" or "False").
extern std::function<std::string(const std::string& sha256)> masterDigestAnswer;
// SigCheck, CatRoot and VT_Score for one file.
extern std::function<CheckerColumns(const std::string& path)> signatureCheck;

}  // namespace plugin_qor
