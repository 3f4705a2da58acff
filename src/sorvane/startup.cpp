#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <fmt/format.h>

namespace sorvane {

namespace {

constexpr const char* kCurrentFolder = "Current Folder";

void defineHostOptions(platform::OptionSet& cl) {
    cl.addText("i", "", "Input folder or file name");
    cl.addInteger("L", 0, "Number of levels (0 - 9)");
    cl.addText("o", kCurrentFolder, "Output folder");
    cl.addSwitch("h", "Usage");
    cl.addSwitch("H", "Usage");
    cl.addSwitch("c", "Count");
    cl.addSwitch("v", "Version");
    cl.addSwitch("V", "Version");
    cl.addSwitch("x", "No Plugins");
}

// Makes sure the output folder exists (one level only) and ends it with the
// separator; a folder that cannot be made ends the program with status 1.
platform::ExitRequest prepareOutputFolder(Run& run) {
    std::string& out = run.outLocation;
    if (out == kCurrentFolder) out = std::string("Reports") + platform::kSep;
    const platform::FileStatus st = platform::stat(out);
    if (st.notFound()) {
        if (int err = platform::makeDir(out, 0777); err != 0) {
            fmt::print("{} Failed to open output folder for writing: {}\n", kProgramName, out);
            std::fflush(stdout);
            fmt::print(stderr, "{} mkdir {}: {}\n", platform::errorStampText(platform::now()), out,
                       platform::errorText(err));
            return 1;
        }
    }
    if (out.empty() || out.back() != platform::kSep) out += platform::kSep;
    return {};
}

}  // namespace

platform::ExitRequest init0(Run& run) {
    try {
        platform::OptionSet& cl = run.commandLine.options;
        cl.setErrorHandler([] { fmt::print("\nWarning: A flag or parameter was not provided or is missing.\n"); });
        defineHostOptions(cl);
        if (!run.commandLine.parse()) return plugin_qor::kWarningStatus;
        // A word the parse left behind would be dropped with every option
        // after it, as a second file of an expanded "-i *.exe" would.
        if (const std::optional<std::string>& rest = cl.leftOver()) {
            fmt::print("\nWarning: An argument was not understood: {}\n", platform::escapeName(*rest));
            return plugin_qor::kWarningStatus;
        }
        run.inLocation = cl.text("i");
        run.levels = cl.integer("L");
        run.outLocation = cl.text("o");

        if (!cl.on("x")) fmt::print("{} v{} {}\n", kProgramName, kVersion, SORVANE_NOTICE);
        if (cl.on("x")) run.pluginsOn = false;
        if (cl.on("h") || cl.on("H")) {
            fmt::print("Usage of {}:\n", kProgramName);
            std::fflush(stdout);  // the plugin probes may take a while
            if (run.pluginsOn) {
                plugin_qor::Usage2(run.plugin);
            } else {
                plugin_qor::Usage3();
            }
            return 0;
        }
        if (cl.on("c")) run.countMode = true;
        if (cl.on("v") || cl.on("V")) {
            fmt::print("{}", run.pluginsOn ? plugin_qor::Logo() : std::string("0\n"));
            return 0;
        }
        return prepareOutputFolder(run);
    } catch (const std::exception&) {
        // A failure of the start-up step ends the program quietly.
        return 0;
    }
}

}  // namespace sorvane
