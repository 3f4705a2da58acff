// Report rows from the engine's report text: the row builder Xk, the version
// fallback vsi and the flattening of a report into a key table.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "plugin_qor/plugin_qor.hpp"
#include "xk/xk.hpp"

namespace plugin_qor {

// The plugin's failure: a report text that cannot be taken apart. It ends
// the file's call in QOR without rows; it is not the failure result.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the row builder returns when the engine gave no usable report.
XkRows failureResult();

// Key table of a report text: the last value of every key.
using ReportFields = std::map<std::string, std::string>;
// Throws Failure for an item without a colon.
ReportFields flatten(const std::string& report);

// Version lines found in the extracted strings, as report lines, when the
// report says the version resource could not be read ("VSInfo" 2).
std::string vsi(const std::string& strings, const std::string& report);

// The host's report-line formatter is the engine's.
inline std::string pf2(std::string_view msg) { return xk::pf2(msg); }

// Analyses one file through the run's engine entry and builds its rows;
// digests is the master digest list as the file's turn found it.
XkRows Xk(const Run& run, const std::string& path, const DigestKeys& digests);

// The row building behind Xk, given the engine's results.
// fileType is the File_Type column: the detector's extension, "-" for a kind
// it does not know.
XkRows buildRows(const Run& run, const std::string& path, const xk::XkResult& engine,
                 std::string_view fileType = "-", const DigestKeys& digests = {});

}  // namespace plugin_qor
