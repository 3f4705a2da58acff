#include "sorvane/sorvane.hpp"

#include <cstdio>

#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"
#include "xky/xky.hpp"

namespace sorvane {

int programMain(int argc, char** argv) {
    try {
        // The plugin parses the same arguments again for every file.
        platform::processArgs().assign(argv, argv + argc);
        // Every module sets itself up before the command line is read.
        try {
            xky::init();
        } catch (const xky::Failure& f) {
            std::printf("%s\n", f.what());
            platform::exitProcess(1);
        }
        plugin_qor::init();
        init0();
        main();
    } catch (...) {
        // Each step catches its own failures; nothing may leave the program.
    }
    platform::exitProcess(0);
}

}  // namespace sorvane
