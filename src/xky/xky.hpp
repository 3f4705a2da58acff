// The engine's YARA rule scan over a file's report text.
#pragma once

#include <cstdint>
#include <functional>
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

struct XkyaraResult {
    std::string block;
    int score = -2;
    std::string cvss;
    int count = 0;
};

// Process-wide results of the latest scan; every scan sets them anew.
extern std::string yaraBlock;
extern int yaraScore;
extern std::string yaraCvss;
extern int yaraCount;

// Starts libyara once per process. When it cannot start, prints a message and
// ends the program with status 1: without the rule scan no analysis can end
// normally, so the run would only produce failures.
void init();

// Scans a report text with the built-in rules (a CompiledRules of
// builtinRuleSource). Throws Failure when they can't be read or compiled.
XkyaraResult Xkyara(std::string_view report);

// Scans a report text with the given rule source, compiled for this call
// alone. Throws Failure when it does not compile.
XkyaraResult scanReport(std::string_view ruleSource, std::string_view report);

// Rules compiled from a source on the first scan and kept: the rule source is
// immutable for the run, so one compilation serves every file. A source that
// can't be read or compiled keeps its failure, and every scan throws it.
class CompiledRules {
public:
    explicit CompiledRules(std::function<std::string()> source);
    ~CompiledRules();
    CompiledRules(const CompiledRules&) = delete;
    CompiledRules& operator=(const CompiledRules&) = delete;

    XkyaraResult scan(std::string_view report);

private:
    std::function<std::string()> source_;
    YR_RULES* rules_ = nullptr;
    std::string failure_;
    bool built_ = false;
};

// The built-in rule source: decrypted, base64-decoded and gunzipped. Throws
// Failure when the gzip header can't be read; the other steps' errors are
// ignored and leave what they produced.
std::string builtinRuleSource();

// Writes the match lines for the records into yaraBlock, and sets yaraScore
// and yaraCvss. scanError is libyara's result of the scan (0 for success).
void printMatches(const std::vector<MatchRecord>& records, int scanError);

}  // namespace xky
