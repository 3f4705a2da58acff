// Any text as the engine's report through the row builder: the flattening
// into a key table, the version fallback over the extracted strings and the
// rows. A malformed report ends the row builder with the plugin's Failure,
// which the per-file call catches; that is an outcome, and any other
// exception is a finding.
//
// Input: one byte of switches (bit 0 the text report holds the engine's
// report, bit 1 it holds the strings, bit 2 the strings are collected, bit 3
// the master digest list is on, bits 4 to 7 the engine's result code), then
// the report text, a zero byte and the extracted strings. Kept inputs:
// tests/fixtures/fuzz/rows_fuzz/, made from real reports by make_rows_seeds.sh.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/options.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "plugin_qor/rows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t switches = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t zero = rest.find('\0');
    const std::string report(rest.substr(0, zero));
    const std::string strings(zero == std::string_view::npos ? std::string_view{} : rest.substr(zero + 1));

    bool malformed = false;
    try {
        (void)plugin_qor::flatten(report);
    } catch (const plugin_qor::Failure&) {
        malformed = true;
    }
    try {
        (void)plugin_qor::vsi(strings, report);
    } catch (const plugin_qor::Failure&) {
    }

    // A fresh run per input: the row builder reads only the run's switches,
    // and the master digest list is empty.
    platform::CommandLine commandLine{{"sorvane"}, {}};
    plugin_qor::Run run(commandLine);
    run.reportText = switches & 1;
    run.stringsText = switches & 2;
    run.stringsOn = switches & 4;
    run.mdEnabled = switches & 8;
    const xk::XkResult engine{switches >> 4, report, "", strings};
    try {
        const plugin_qor::XkRows rows = plugin_qor::buildRows(run, "C:/in/put.exe", engine, "exe");
        // A report that cannot be taken apart gives neither rows nor the
        // failure result: only an empty one gives the latter unread.
        if (malformed && !report.empty()) std::abort();
        if (rows.code != engine.code && rows.code != plugin_qor::failureResult().code) std::abort();
    } catch (const plugin_qor::Failure&) {
    }
    return 0;
}

#include "replay_main.hpp"
