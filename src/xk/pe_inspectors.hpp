// The executable inspectors of the engine: byte statistics and section
// entropy, the entry-point bytes, the feature row with its import count, and
// the version information. Each reads the analysed file's bytes and its PE
// image from the Analysis (parsed once for all of them), catches its own
// failures and returns its failure values; the engine's driver appends their
// lines and reads their values.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "xk/analysis.hpp"

namespace xk {

// ---- Byte statistics and section entropy ----

// Shannon entropy of buf in bits per byte; 0 for an empty buffer.
double calcEntropy(std::span<const uint8_t> buf);

// "%f" with six decimals, -0.000000 for a negative zero and NaN for a value
// that is not a number.
std::string sixDecimals(double v);

struct Entropy2Result {
    std::string summary;   // avg|max|last min|last max; "error" when refused
    int status = 0;        // 2 walked (5 when a section had no name), 3 refused; 0 after a failure
    double minTerm = 0.1;  // 0 after a failure
};
// Walks the sections; raises a.markerSectionFound when a section name holds
// the build's section marker.
Entropy2Result entropy2(Analysis& a);

// avg|max|rsrcmin|rsrcmax of the file's sections, "0.0|0.0" in place of the
// last two without a ".rsrc" section; empty (after an "entropy " line on
// standard output) when the file can't be read as a PE file.
std::string entropy(Analysis& a);

// ---- Entry point ----

struct SignatureResult {
    std::string sigHex;  // 100 bytes as "%02X " each; empty after a failure
    int status = 0;      // 0, or 2 after a failure
};
SignatureResult getSignature(Analysis& a);

// ---- Feature row and imports ----

struct ImpResult {
    std::string report;  // the "Imported DLL Count" line, empty after a failure
    long long count = 0;  // imported symbols
};
ImpResult imp(Analysis& a);

// The catch-all of the import count: runs step and turns any failure inside
// it into an empty text and 0.
ImpResult Recover(const std::function<ImpResult()>& step);

struct ExtractResult {
    std::string features;     // the 14-field row, "error" when refused, empty after a failure
    std::string importBlock;  // that of imp, or the error line
    long long importCount = 0;
};
// Sets a.lowCharacteristics.
ExtractResult extract(Analysis& a, bool reportErrors);

// ---- Version information ----

struct VSInfo {
    std::string Name;
    int64_t Offset = 0;  // position in the block text; 0 for a key not found
};

struct VsInfoResult {
    std::string block;  // the report lines, "2" or empty after a failure
    int status = 1;     // 0 a value line was written, 1 none, 2 failed
    long long notFound = 0;
};
VsInfoResult vsversioninfo(Analysis& a);

}  // namespace xk
