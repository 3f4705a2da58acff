// The engine's YARA rule scan over a file's report text.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "codec/codec.hpp"

struct YR_RULES;

namespace xky {

// The rule module's wording of codec::decipher.
codec::Decoded decrypt(std::span<const std::uint8_t> key, std::string_view text);

// ---- Rule scan ------------------------------------------------------------------

// A failure of the rule scan: the engine's catch around the scan ends the
// file's analysis with it.
class Failure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

using MetaValue = std::variant<std::string, std::int64_t, bool>;

// One matching rule, as the scan reports it.
struct MatchRecord {
    std::string identifier;
    std::string ns;
    std::vector<std::string> tags;
    std::vector<std::pair<std::string, MetaValue>> metas;  // in the rule's order
};

// What one scan found: the match block, the score (-2 nothing reported, 2 a
// match reported, 0 a match tagged Malware reached), the CVSS text of that
// match and the number of matching rules.
struct XkyaraResult {
    std::string block = "\t\"Xk Yara Scanner\": \"\",";
    int score = -2;
    std::string cvss;
    int count = 0;
};

// libyara lets at most this many threads scan with one compiled rule set at
// once (its YR_MAX_THREADS); no more analyses may run side by side.
inline constexpr unsigned kMaxScanThreads = 32;

// Starts libyara once per process. Throws Failure, with the message for the
// operator, when it cannot start: without the rule scan no analysis can end
// normally, so the program's entry ends the run.
void init();

class CompiledRules;

// Scans a report text with the built-in rules (a CompiledRules of
// builtinRuleSource, kept by the run). Throws Failure when they can't be
// read or compiled.
XkyaraResult Xkyara(CompiledRules& builtin, std::string_view report);

// Scans a report text with the given rule source, compiled for this call
// alone. Throws Failure when it does not compile.
XkyaraResult scanReport(std::string_view ruleSource, std::string_view report);

// Rules compiled from a source on the first scan and kept: the rule source is
// immutable for the run, so one compilation serves every file. A source that
// can't be read or compiled keeps its failure, and every scan throws it.
// Scans may run side by side.
class CompiledRules {
public:
    explicit CompiledRules(std::function<std::string()> source);
    ~CompiledRules();
    CompiledRules(const CompiledRules&) = delete;
    CompiledRules& operator=(const CompiledRules&) = delete;

    XkyaraResult scan(std::string_view report);
    // Compiles now what the first scan would compile; a failure is kept for
    // the scans as ever.
    void prepare();

private:
    // The compiled rules, after compiling them on the first call; null when
    // they can't be had. Holds mu_.
    YR_RULES* buildLocked();
    std::function<std::string()> source_;
    std::mutex mu_;  // guards the first compilation
    YR_RULES* rules_ = nullptr;
    std::string failure_;
    bool built_ = false;
};

// The built-in rule source: decrypted, base64-decoded and gunzipped. Throws
// Failure when the gzip header can't be read; the other steps' errors are
// ignored and leave what they produced.
std::string builtinRuleSource();

// Writes the match lines for the records into result's block, and sets its
// score and CVSS text. scanError is libyara's result of the scan (0 for
// success).
void printMatches(const std::vector<MatchRecord>& records, int scanError, XkyaraResult& result);

}  // namespace xky
