// The signature checker: the outside program that judges a file's signature
// (and, with "-vt", asks the VirusTotal service), run once per selected file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin_qor {

// The SigCheck, CatRoot and VT_Score columns of one file.
struct SigCheckResult {
    std::string status;    // "Signed", "Unsigned", "Revoked", "Expired" or "Error"
    bool catalog = false;  // the signature comes from a catalog under a CatRoot folder
    std::string score;     // "3 of 72", "CNR" or "DNA"
    bool operator==(const SigCheckResult&) const = default;
};

// A child's combined output and, when it could not be started or its output
// not collected, the error.
struct RunResult {
    std::string output;
    std::optional<std::string> error;
};

// Runs args[0] with the rest as its arguments and collects both of its
// output streams in the order written. A non-zero exit status is no error.
RunResult run(const std::vector<std::string>& args);

// The checker's arguments for one file: the checker in the working folder,
// its fixed switches, "-vt" unless the tag is exactly "pscFlag", the path.
std::vector<std::string> sigCheckArgs(const std::string& checkerApp, const std::string& checkerTag,
                                      const std::string& path);

// The three columns from the checker's output.
SigCheckResult parseSigCheck(std::string_view output);

// Runs the checker on one file. A checker that cannot be started prints one
// "SigCheck" line and gives "Error", off, "DNA".
SigCheckResult sigCheck(const std::string& path, const std::string& checkerApp, const std::string& checkerTag);

}  // namespace plugin_qor
