// The per-file plugin of the scan host: report files, report rows, the
// signature checker and the master digest list.
#pragma once

#include <cstdint>
#include <string>

namespace plugin_qor {

// Start-up: adds the plugin switches to the process's option set and builds
// the report-file names from the program's stem; then the first look for the
// master digest list.
void init();

// Usage text with the plugin part (runs the two probes first) and without.
void Usage2();
void Usage3();
// The engine banner and one line end.
std::string Logo();

// Probes: set checkerVerified / mdExists.
void SigCheckExists();
void MDexists();
extern bool checkerVerified;
extern bool mdExists;

// Analyses file n of the run and writes its rows.
void QOR(int64_t n, const std::string& path, const std::string& outLocation);

// Verdict counters of the whole run.
extern int64_t totalCount;
extern int64_t goodCount;
extern int64_t maliciousCount;
extern int64_t suspiciousCount;
extern int64_t lowCount;
extern int64_t unspecifiedCount;

}  // namespace plugin_qor
