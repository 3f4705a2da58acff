// The host's own steps and process-wide values, shared by its source files
// and its tests. Other modules include only sorvane.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvane {

inline constexpr const char* kProgramName = "Sorvane.exe";
inline constexpr const char* kVersion = ".5.16.0";
inline constexpr const char* kRunLogName = "Sorvane.log";
inline constexpr const char* kMissingInput = "Warning: File missing or does not exist!\n";
inline constexpr int64_t maxFileSize = 100'000'000;

// Values of the command line, set at start-up and read by the run and the walk.
extern std::string inLocation;
extern int64_t levels;
extern std::string outLocation;
extern bool countMode;
extern bool pluginsOn;
extern int64_t fileTotal;

// Values of the walk, reset at the start of every walk.
extern int64_t baseDepth;
extern int64_t maxDepth;
extern int64_t walkCount;
extern int64_t fileIndex;

// Start-up: options, screens and the output folder. Ends the process itself
// after a screen, a parse error or a failed creation of the output folder.
void init0();
// The run: run log, input checks, the walk, the totals and the run-log row.
void main();

// Returns the number of files handed on.
int64_t walker(const std::string& path);
// Every file below the folder at every depth, in name order.
std::vector<std::string> walk(const std::string& path);
// Listing of a short root: only the first `levels` subfolders are descended.
std::vector<std::string> walk2(const std::string& path);
// Ends the program with the missing-input warning when the folder is gone.
void check(int listingErr);
// A path whose status cannot be read (gone after the listing, or not
// accessible) ends the run through the run's catch-all.
[[noreturn]] void statusFailure(const std::string& path, int err);
void worker(int64_t n, const std::string& path, int64_t total);
void bar(int64_t step, int64_t n, int64_t total, const std::string& path);

// The progress line that bar writes.
std::string barText(int64_t step, int64_t n, int64_t total, const std::string& path);

}  // namespace sorvane
