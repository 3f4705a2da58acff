// The analysis engine: one file in, a result code, a report text, a warning
// text and the extracted strings out.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xk {

inline constexpr const char* kEngineVersion = "Xk v.3.5.16.2";
inline constexpr long long XkFileMax = 100'000'000;
inline constexpr long long XkFileLimit = 10'485'760;

// A failure inside the engine: an inspector catches its own, and the driver
// catches those of the late steps (after the macro status, in the rule scan).
class Failure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct XkResult {
    int code = 0;
    std::string report;
    std::string warning;
    std::string strings;
};

// One run of the engine: the switches the host turns on, the watch-word
// table, the host identity values and the built-in data, each decoded or
// read once and kept for every file of the run. The program's entry owns it
// and hands it to every analysis; no analysis leaves anything else behind.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The host turns these on before a file; nothing turns them off. The
    // host may do so while other files' analyses read them.
    void Tags();       // the summary console line after the verdict line
    void XkStrings();  // the extracted strings as the fourth result
    bool showSummaryLine() const { return showSummaryLine_.load(std::memory_order_relaxed); }
    bool returnStrings() const { return returnStrings_.load(std::memory_order_relaxed); }
    // Compiles the built-in rules ahead of the first rule scan, which would
    // otherwise compile them; nothing else changes.
    void prepareRules();

    // The run's tables and built-in data (xk/run.hpp).
    struct Run;
    Run& run() { return *run_; }

private:
    std::atomic<bool> showSummaryLine_{false};
    std::atomic<bool> returnStrings_{false};
    std::unique_ptr<Run> run_;
};

// Analyses one file. mode "quiet" keeps the engine's console lines back.
// Shown the file's bytes once they are read, for files analysed in full;
// the host's file-type column reads them instead of reading the file again.
using ContentSeen = std::function<void(std::span<const uint8_t> bytes)>;

XkResult Xkd(Engine& engine, const std::string& path, const std::string& mode, const ContentSeen& seen = {});
// The driver behind Xkd; debug is always off in this system.
XkResult xkd(Engine& engine, const std::string& path, bool debug, const std::string& mode,
             const ContentSeen& seen = {});

// Up to max bytes from the start of the file at path, opened as the engine
// opens the files it analyses (links followed, a regular file only); none
// when it cannot be opened. For a file the engine does not read whole.
std::vector<uint8_t> readHead(const std::string& path, size_t max);

// The engine banner: version, a blank, the build's notice and a line feed.
std::string Xklogo();

// Report lines: the first ":" of msg becomes the key/value separator.
// pf2 gives an indented line with a trailing comma, pf a block header.
std::string pf2(std::string_view msg);
std::string pf(std::string_view msg);

}  // namespace xk
