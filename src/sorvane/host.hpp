// The host's own steps and its run state, shared by its source files and its
// tests. Other modules include only sorvane.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"

namespace sorvane {

inline constexpr const char* kProgramName = "Sorvane.exe";
inline constexpr const char* kVersion = ".5.16.0";
inline constexpr const char* kRunLogName = "Sorvane.log";
inline constexpr const char* kMissingInput = "Warning: File missing or does not exist!\n";

// The host's state for one run of the program; the program's entry owns it.
struct Run {
    Run(platform::CommandLine& commandLine, plugin_qor::Run& plugin) : commandLine(commandLine), plugin(plugin) {}

    platform::CommandLine& commandLine;
    // The per-file plugin's state, handed to every call of it.
    plugin_qor::Run& plugin;

    // Values of the command line, set at start-up and read by the run and
    // the walk.
    std::string inLocation;
    int64_t levels = 0;
    std::string outLocation = "Current Folder";
    bool countMode = false;
    bool pluginsOn = true;
    int64_t fileTotal = 0;

    // Values of the walk, reset at the start of every walk.
    int64_t baseDepth = 0;
    int64_t maxDepth = 0;
    int64_t fileIndex = 0;

    // Files analysed side by side in the second pass; one hands each file
    // on only when the previous one is written out.
    unsigned workers = 1;

    // Folder listing of the walk; tests watch which folders are listed.
    std::function<platform::Listing(const std::string& path)> listDir = platform::listDir;
};

// Start-up: options, screens and the output folder. Asks for the end of the
// program after a screen, a parse error or a failed creation of the output
// folder.
[[nodiscard]] platform::ExitRequest init0(Run& run);
// The run: run log, input checks, the walk, the totals and the run-log row.
// Returns the program's status.
int main(Run& run);

// Before the run touches any report: an input folder (a path that ends
// with the separator) that cannot be listed ends the run as the walk would
// end it there, with its first line and the warning.
[[nodiscard]] platform::ExitRequest checkListable(const Run& run, const std::string& path);
// Walks the input and hands its files on; fileTotal becomes the number of
// files handed on. Asks for the end of the program when the input is gone
// or cannot be read, or the plugin ends the run.
[[nodiscard]] platform::ExitRequest walker(Run& run, const std::string& path);
// Appends every file below the folder, down to the deepest level the depth
// window takes, in name order. Asks for the end of the program when the
// folder itself is gone or cannot be read; a subfolder gone since its parent
// was listed is passed over, and one that cannot be read with a warning.
[[nodiscard]] platform::ExitRequest walk(Run& run, const std::string& path, std::vector<std::string>& files);
[[nodiscard]] platform::ExitRequest worker(Run& run, int64_t n, const std::string& path, int64_t total);
void bar(int64_t step, int64_t n, int64_t total, const std::string& path);

// The warning on the error stream for an input ("Input") or a folder
// ("Folder") that cannot be read, naming it and the system's error. Returns
// the status of a run that ends there.
platform::ExitRequest warnUnreadable(const char* what, const std::string& path, int err);

// The program's status when memory that the run needs before and beside
// its files (its tables, the built-in rules, the worker threads, the list of
// files) cannot be had.
inline constexpr int kNoMemoryStatus = 1;
// Ends the run for memory that it cannot have: one line naming what and
// the system's reason, and kNoMemoryStatus.
platform::ExitRequest endForMemory(const char* what, int err);

// The bytes that the analysis of a file with this status (as the walk read
// it, without following a link) holds in memory: those of what it opens,
// which for a link is the file the link leads to.
int64_t heldBytes(const platform::FileStatus& status, const std::string& path);

// The progress line that bar writes.
std::string barText(int64_t step, int64_t n, int64_t total, const std::string& path);

}  // namespace sorvane
