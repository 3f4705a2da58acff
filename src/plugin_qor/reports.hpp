// Report-file names and header rows.
#pragma once

#include <string>

#include "plugin_qor/plugin_qor.hpp"

namespace plugin_qor {

// Column names of the report header rows, quoted and joined by commas.
extern const std::string summaryHeader;  // 23 columns
extern const std::string versionHeader;  // 13 columns, the last one "Report"
extern const std::string errorHeader;    // 2 columns

// The report-name suffixes for the program's stem.
ReportSuffixes reportSuffixes(const std::string& stem);

// The header row of each report: its header text with TABs for the commas,
// and the line end.
struct HeaderRows {
    std::string all;      // summary and version columns
    std::string summary;  // also the digest report's
    std::string error;
};
const HeaderRows& headerRows();

}  // namespace plugin_qor
