#include "sorvane/sorvane.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/memory.hpp"
#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"
#include "xk/xk.hpp"
#include "xky/xky.hpp"

namespace sorvane {

namespace {

// One worker per hardware thread, as many as the rule scan allows.
unsigned workerCount() {
    // Test hook, not an option: SORVANE_WORKERS=1 makes the run hand each
    // file on only when the previous one is written out, so that the tests
    // can hold a run with several workers against it.
    const char* forced = std::getenv("SORVANE_WORKERS");
    if (forced != nullptr && std::string(forced) == "1") return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, xky::kMaxScanThreads);
}

}  // namespace

int programMain(int argc, char** argv) {
    // Before any file is written: a report that crosses the file size limit
    // then ends the run as one on a full disk does.
    platform::failWritesPastSizeLimit();
    platform::prepareMemory();
    try {
        // The run's state: one command line with one option set for both
        // modules, the plugin's state and the host's.
        platform::CommandLine commandLine{std::vector<std::string>(argv, argv + argc), {}};
        plugin_qor::Run plugin(commandLine);
        plugin.engineEntry = [&engine = plugin.engine](const std::string& path, const std::string& mode,
                                                       const xk::ContentSeen& seen) {
            return xk::Xkd(engine, path, mode, seen);
        };
        Run run(commandLine, plugin);
        run.workers = workerCount();

        // Every module sets itself up before the command line is read.
        try {
            xky::init();
        } catch (const xky::Failure& f) {
            std::printf("%s\n", f.what());
            return 1;
        }
        plugin_qor::init(plugin);
        if (const platform::ExitRequest exit = init0(run)) return *exit;
        return main(run);
    } catch (const std::bad_alloc&) {
        // The run's own tables cannot be had.
        return *endForMemory("run", ENOMEM);
    } catch (...) {
        // Each step catches its own failures; nothing may leave the program.
        return 0;
    }
}

}  // namespace sorvane
