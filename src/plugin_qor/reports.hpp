// Report-file names and header rows, built once at start-up.
#pragma once

#include <string>

namespace plugin_qor {

// Column names of the report header rows, quoted and joined by commas.
extern const std::string summaryHeader;  // 23 columns
extern const std::string versionHeader;  // 13 columns, the last one "Report"
extern const std::string errorHeader;    // 2 columns

// What follows "<host>_" in each report name; the stem is the program's.
struct ReportSuffixes {
    std::string all;      // Report_<stem>_All.csv
    std::string summary;  // Report_<stem>_Summary.csv
    std::string alert;    // Report_<stem>_Alert.csv
    std::string error;    // Report_<stem>_Error.csv
    std::string digest;   // Report_<stem>_Digest.csv
    std::string folder;   // Report_<stem>_Folder (the text reports)
};
const ReportSuffixes& reportSuffixes();

// The header row of each report: its header text with TABs for the commas,
// and the line end.
struct HeaderRows {
    std::string all;      // summary and version columns
    std::string summary;  // also the digest report's
    std::string error;
};
const HeaderRows& headerRows();

// Builds the names and header rows from the program's stem.
void initReports(const std::string& stem);

}  // namespace plugin_qor
