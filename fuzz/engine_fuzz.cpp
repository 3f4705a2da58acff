// Any bytes as a file through the whole per-file path: the engine's analysis
// (every step its kind runs, the rule scan among them) and the row builder
// over its report, as the per-file call runs them. The engine catches its
// own failures and returns the empty result for those it ends the analysis
// with; the row builder's Failure on a report it cannot take apart is caught
// by the per-file call. Anything else leaving either is a finding.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>

#include <unistd.h>

#include "filekind/filekind.hpp"
#include "platform/options.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "plugin_qor/rows.hpp"
#include "xk/xk.hpp"
#include "xky/xky.hpp"

namespace {

// One run for the whole fuzzing process, as for a run over a folder; its
// engine returns the extracted strings, so that the version fallback runs.
plugin_qor::Run& theRun() {
    static platform::CommandLine commandLine{{"sorvane"}, {}};
    static plugin_qor::Run& run = [] () -> plugin_qor::Run& {
        xky::init();
        static plugin_qor::Run r(commandLine);
        r.engine.XkStrings();
        r.stringsOn = true;
        r.engineEntry = [&engine = r.engine](const std::string& path, const std::string& mode,
                                             const xk::ContentSeen& seen) {
            return xk::Xkd(engine, path, mode, seen);
        };
        return r;
    }();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plugin_qor::Run& run = theRun();
    // The engine reads a path: one scratch file per process, created anew
    // (never one that someone else put there) so that parallel workers keep
    // off each other's input; it goes when the process ends.
    static const struct Scratch {
        std::string path = [] {
            char name[] = "/tmp/sorvane-engine-fuzz.XXXXXX";
            const int fd = ::mkstemp(name);
            if (fd < 0) std::abort();
            ::close(fd);
            return std::string(name);
        }();
        ~Scratch() { ::unlink(path.c_str()); }
    } scratch;
    const std::string& path = scratch.path;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    try {
        const plugin_qor::XkRows rows = plugin_qor::Xk(run, path, plugin_qor::DigestKeys());
        // The file-type column is the detector's answer for the bytes.
        if (!rows.summaryRow.empty() &&
            rows.summaryRow.find(std::string("\t\"") +
                                 std::string(filekind::extension(std::span<const uint8_t>(data, size))) + "\"\t") ==
                std::string::npos)
            std::abort();
    } catch (const plugin_qor::Failure&) {
    }
    return 0;
}

#include "replay_main.hpp"
