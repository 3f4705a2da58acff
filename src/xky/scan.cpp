// The rule scan: the built-in rules compiled with libyara and run over the
// report text of the file being analysed.

#include <yara.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "base/hex.hpp"
#include "xky/rule_data.hpp"
#include "xky/xky.hpp"

namespace xky {

static_assert(kMaxScanThreads <= YR_MAX_THREADS);

namespace {

constexpr const char* kNamespace = "XkyFeature";

// libyara is started once per process and never finalised.
std::atomic<bool> initialised = false;

using RulesPtr = std::unique_ptr<YR_RULES, decltype(&yr_rules_destroy)>;
using CompilerPtr = std::unique_ptr<YR_COMPILER, decltype(&yr_compiler_destroy)>;

// libyara's messages about the rule source. They are kept, not shown: the
// failure that a bad source raises carries no compiler text.
void collectCompilerMessage(int, const char*, int, const YR_RULE*, const char* message, void* userData) {
    // No exception may cross libyara's C frames; a message that can't be kept
    // is only lost.
    try {
        static_cast<std::vector<std::string>*>(userData)->emplace_back(message != nullptr ? message : "");
    } catch (...) {
    }
}

RulesPtr compile(const std::string& source) {
    if (!initialised) throw Failure("rule library not initialised");
    // Memory that runs out is no fault of the source's, and must not be kept
    // as its failure for the rest of the run.
    const auto check = [](int err, const char* failure) {
        if (err == ERROR_INSUFFICIENT_MEMORY) throw std::bad_alloc();
        if (err != ERROR_SUCCESS) throw Failure(failure);
    };
    YR_COMPILER* raw = nullptr;
    check(yr_compiler_create(&raw), "rule compiler could not be created");
    CompilerPtr compiler(raw, yr_compiler_destroy);
    std::vector<std::string> messages;
    yr_compiler_set_callback(compiler.get(), collectCompilerMessage, &messages);
    if (yr_compiler_add_string(compiler.get(), source.c_str(), kNamespace) != 0) {
        check(compiler->last_error, "rule source does not compile");
        throw Failure("rule source does not compile");
    }
    YR_RULES* rules = nullptr;
    check(yr_compiler_get_rules(compiler.get(), &rules), "compiled rules could not be obtained");
    return RulesPtr(rules, yr_rules_destroy);
}

MetaValue metaValue(const YR_META* meta) {
    switch (meta->type) {
        case META_TYPE_INTEGER: return std::int64_t{meta->integer};
        case META_TYPE_BOOLEAN: return meta->integer != 0;
        default: return std::string(meta->string != nullptr ? meta->string : "");
    }
}

struct ScanState {
    std::vector<MatchRecord> records;
    bool outOfMemory = false;
};

int collectMatch(YR_SCAN_CONTEXT*, int message, void* messageData, void* userData) {
    if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
    auto* state = static_cast<ScanState*>(userData);
    // No exception may cross libyara's C frames: a record that can't be made
    // stops the scan, and the scan's caller fails it.
    try {
        const auto* rule = static_cast<const YR_RULE*>(messageData);
        MatchRecord record;
        record.identifier = rule->identifier;
        record.ns = rule->ns->name;
        const char* tag = nullptr;
        yr_rule_tags_foreach(rule, tag) { record.tags.emplace_back(tag); }
        const YR_META* meta = nullptr;
        yr_rule_metas_foreach(rule, meta) { record.metas.emplace_back(meta->identifier, metaValue(meta)); }
        state->records.push_back(std::move(record));
    } catch (...) {
        state->outOfMemory = true;
        return CALLBACK_ERROR;
    }
    return CALLBACK_CONTINUE;
}

// A rule's metadata by name; when a name repeats, the last one holds.
const MetaValue* findMeta(const MatchRecord& record, std::string_view name) {
    for (auto it = record.metas.rbegin(); it != record.metas.rend(); ++it) {
        if (it->first == name) return &it->second;
    }
    return nullptr;
}

std::string metaText(const MetaValue* value) {
    if (value == nullptr) return "<nil>";
    if (const auto* s = std::get_if<std::string>(value)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(value)) return std::to_string(*i);
    return std::get<bool>(*value) ? "true" : "false";
}

XkyaraResult scanWith(YR_RULES* rules, std::string_view report) {
    ScanState state;
    // The scanned text is our own memory, never a mapping that can vanish
    // under the scan, so the library's guard against faults in it (signal
    // handlers set up and torn down around every scan) buys nothing.
    const int rc = yr_rules_scan_mem(rules, reinterpret_cast<const std::uint8_t*>(report.data()), report.size(),
                                     SCAN_FLAGS_NO_TRYCATCH, collectMatch, &state, 0);
    // A scan that memory cut short has not seen every rule: no result of
    // the file's.
    if (state.outOfMemory || rc == ERROR_INSUFFICIENT_MEMORY) throw std::bad_alloc();
    const std::vector<MatchRecord>& records = state.records;
    XkyaraResult result;
    result.count = static_cast<int>(records.size());
    printMatches(records, rc, result);
    if (records.empty() || result.score == -2) result.block += "\n\t\t\"XkyFeature\": \"No matches\",";
    return result;
}

// The bytes of the digit pairs up to the first one that is not hexadecimal.
std::vector<std::uint8_t> hexDecode(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
        const int high = base::hexValue(hex[k]);
        const int low = base::hexValue(hex[k + 1]);
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace

codec::Decoded decrypt(std::span<const std::uint8_t> key, std::string_view text) {
    return codec::decipher(key, text, "blocksize must be multipe of decoded message length");
}

void init() {
    static std::mutex mu;
    const std::lock_guard lock(mu);
    if (initialised) return;
    if (yr_initialize() != ERROR_SUCCESS) throw Failure("Error: the rule library could not be initialised.");
    initialised = true;
}

std::string builtinRuleSource() {
    const std::vector<std::uint8_t> key = hexDecode(ruleKey);
    // Errors of these steps are ignored: whatever they leave goes on to the
    // gzip reader, and only an unreadable gzip header stops the scan.
    const codec::Decoded plain = decrypt(key, ruleText);
    const codec::Decoded gzip = codec::base64Decode(plain.bytes, codec::Alphabet::Standard);
    codec::Inflated source;
    try {
        source = codec::inflate(gzip.bytes, codec::Wrapper::Gzip);
    } catch (const codec::Failure& f) {
        throw Failure(f.what());
    }
    if (!source.headerRead) throw Failure("gzip: invalid header");
    return std::move(source.bytes);
}

CompiledRules::CompiledRules(std::function<std::string()> source) : source_(std::move(source)) {}

CompiledRules::~CompiledRules() {
    if (rules_ != nullptr) yr_rules_destroy(rules_);
}

YR_RULES* CompiledRules::buildLocked() {
    if (!built_) {
        try {
            rules_ = compile(source_()).release();
        } catch (const Failure& f) {
            failure_ = f.what();
        }
        // A failure of a library that was not started yet is not the rule
        // source's fault: try again once it is.
        built_ = initialised;
    }
    return rules_;
}

void CompiledRules::prepare() {
    const std::lock_guard lock(mu_);
    buildLocked();
}

XkyaraResult CompiledRules::scan(std::string_view report) {
    YR_RULES* rules = nullptr;
    {
        const std::lock_guard lock(mu_);
        rules = buildLocked();
        if (rules == nullptr) throw Failure(failure_);
    }
    return scanWith(rules, report);
}

XkyaraResult Xkyara(CompiledRules& builtin, std::string_view report) {
    return builtin.scan(report);
}

XkyaraResult scanReport(std::string_view ruleSource, std::string_view report) {
    RulesPtr rules = compile(std::string(ruleSource));
    return scanWith(rules.get(), report);
}

void printMatches(const std::vector<MatchRecord>& records, int scanError, XkyaraResult& result) {
    if (scanError != ERROR_SUCCESS || records.empty()) return;
    for (const MatchRecord& record : records) {
        const MetaValue* hiden = findMeta(record, "hiden");
        if (hiden != nullptr && std::holds_alternative<std::string>(*hiden) && std::get<std::string>(*hiden) == "true") {
            return;
        }
        std::string tags = "[";
        for (std::size_t k = 0; k < record.tags.size(); ++k) {
            if (k > 0) tags += ' ';
            tags += record.tags[k];
        }
        tags += ']';
        result.block += "\n\t\t\"" + record.ns + "\":\"" + record.identifier + " " + tags + "\",";
        result.score = 2;
        if (tags.find("Suspect") != std::string::npos) return;
        if (tags.find("Malware") != std::string::npos) {
            result.score = 0;
            result.cvss = metaText(findMeta(record, "cvss"));
            return;
        }
    }
}

}  // namespace xky
