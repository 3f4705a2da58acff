#include "sorvane/sorvane.hpp"

#include <cstdio>

#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"
#include "xk/xk.hpp"
#include "xky/xky.hpp"

namespace sorvane {

int programMain(int argc, char** argv) {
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
    } catch (...) {
        // Each step catches its own failures; nothing may leave the program.
        return 0;
    }
}

}  // namespace sorvane
