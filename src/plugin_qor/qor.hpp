// Process-wide values of the per-file plugin. QOR sets them before it hands
// a file to the row builder; the row builder and the signature checker read
// them. Files are processed one after another, so plain values serve.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "xk/xk.hpp"

namespace plugin_qor {

// The plugin keeps its own copy of the walk's size limit.
inline constexpr int64_t maxFileSize = 100'000'000;

// Copies of the eight plugin switches, taken afresh from the command line on
// every call (the row builder resolves the checker switches' precedence on
// these copies).
extern bool optXkReports;     // -Xk-r
extern bool optXkStrings;     // -Xk-s
extern bool optXkTag;         // -Xk-t
extern bool optSigcheck;      // -sigcheck
extern bool optSigcheckV;     // -sigcheck-v
extern bool optSigcheckVA;    // -sigcheck-va
extern bool optSigcheckVF;    // -sigcheck-vf
extern bool optMD;            // -md

// Names of the options actually given, rebuilt on every call.
extern std::set<std::string> visited;

// Report folder, ending with the path separator.
extern std::string reportDir;

// Per-run switches: they only ever go from off to on.
extern bool wantFolder;     // per-file text reports are wanted
extern bool reportText;     // the text report holds the engine's report
extern bool stringsText;    // the text report holds the extracted strings
extern bool stringsOn;      // the strings are collected
extern bool engineVerbose;  // -c: the engine prints its console lines
extern bool sigEnabled;     // a checker option was given and the checker set up
extern bool mdEnabled;      // the master digest list is loaded

// The checker program and its mode ("pscvtFlag" with the detection query,
// "pscFlag" plain).
extern std::string checkerApp;
extern std::string checkerTag;

// The engine's run: its switches and what it keeps from file to file. Made
// on first use; resetRunEngine starts a fresh one.
xk::Engine& runEngine();
void resetRunEngine();

// 0 until the first call of the run has removed the previous run's reports.
extern int64_t currentCount;
// Files that got no verdict word of their own; not read by the host.
extern int64_t unknownCount;

}  // namespace plugin_qor
