// The executable inspectors of the engine: byte statistics and section
// entropy, the entry-point bytes, the feature row with its import count, and
// the version information. Each takes a path, reads the file through the PE
// reader, catches its own failures and returns its failure values; the
// engine's driver appends their lines and reads their values.
//
// The debug switches are always off in this program and change nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace xk {

// ---- Byte statistics and section entropy ----

// Shannon entropy of buf in bits per byte; 0 for an empty buffer.
double calcEntropy(std::span<const uint8_t> buf);

// "%f" with six decimals, -0.000000 for a negative zero and NaN for a value
// that is not a number.
std::string sixDecimals(double v);

struct Entropy2Result {
    std::string summary;  // avg|max|last min|last max; "error" when not read
    std::string block;    // always empty; appended all the same
    int status = 0;       // 2 walked (5 when a section had no name); 2 not opened, 3 refused; 0 after a failure
    double minTerm = 0.1;  // 0 after a failure
};
// Walks the sections; raises markerSectionFound when a section name holds
// the build's section marker.
Entropy2Result entropy2(const std::string& path, bool debug);

// avg|max|rsrcmin|rsrcmax of the file's sections, "0.0|0.0" in place of the
// last two without a ".rsrc" section; empty (after an "entropy " line on
// standard output) when the file can't be read as a PE file.
std::string entropy(const std::string& path, bool debug);

// ---- Entry point ----

struct SignatureResult {
    std::string sigHex;  // 100 bytes as "%02X " each; empty after a failure
    int status = 0;      // 0, or 2 after a failure
    std::string report;  // always empty; appended all the same
};
SignatureResult getSignature(const std::string& path, bool debug);

// ---- Feature row and imports ----

struct ImpResult {
    std::string report;  // the "Imported DLL Count" line, empty after a failure
    long long count = 0;  // imported symbols
};
ImpResult imp(const std::string& path, bool debug);

// The catch-all of the import count: runs step and turns any failure inside
// it into an empty text and 0.
ImpResult Recover(const std::function<ImpResult()>& step);

struct ExtractResult {
    std::string features;     // the 14-field row, "error" when refused, empty after a failure
    std::string importBlock;  // that of imp, or the error line
    long long importCount = 0;
};
// Sets lowCharacteristics. The fourth flag is accepted and ignored.
ExtractResult extract(const std::string& path, bool reportErrors, bool debug, bool unused);

// ---- Version information ----

struct VSInfo {
    std::string Name;
    int64_t Offset = 0;  // position in the block text; 0 for a key not found
};

struct VsInfoResult {
    std::string block;  // the report lines, "2" or empty after a failure
    int status = 1;     // 0 a value line was written, 1 none, 2 failed
    std::string debug;  // always empty
    long long notFound = 0;
};
VsInfoResult vsversioninfo(const std::string& path, bool debug);

}  // namespace xk
