#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "sorvane/host.hpp"

#include <cstdio>
#include <fmt/format.h>

namespace sorvane {

std::string inLocation;
int64_t levels = 0;
std::string outLocation = "Current Folder";
bool countMode = false;
bool pluginsOn = true;
int64_t fileTotal = 0;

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
void prepareOutputFolder() {
    if (outLocation == kCurrentFolder) outLocation = std::string("Reports") + platform::kSep;
    const platform::FileStatus st = platform::stat(outLocation);
    if (st.notFound()) {
        if (int err = platform::makeDir(outLocation, 0777); err != 0) {
            fmt::print("{} Failed to open output folder for writing: {}\n", kProgramName, outLocation);
            std::fflush(stdout);
            fmt::print(stderr, "{} mkdir {}: {}\n", platform::errorStampText(platform::now()), outLocation,
                       platform::errorText(err));
            platform::exitProcess(1);
        }
    }
    if (outLocation.empty() || outLocation.back() != platform::kSep) outLocation += platform::kSep;
}

}  // namespace

void init0() {
    try {
        platform::OptionSet& cl = platform::commandLine();
        cl.setErrorHandler([] {
            fmt::print("\nWarning: A flag or parameter was not provided or is missing.\n");
            platform::exitProcess(0);
        });
        defineHostOptions(cl);
        platform::parseCommandLine();
        inLocation = cl.text("i");
        levels = cl.integer("L");
        outLocation = cl.text("o");

        if (!cl.on("x")) fmt::print("{} v{} {}\n", kProgramName, kVersion, SORVANE_NOTICE);
        if (cl.on("x")) pluginsOn = false;
        if (cl.on("h") || cl.on("H")) {
            fmt::print("Usage of {}:\n", kProgramName);
            std::fflush(stdout);  // the plugin probes may take a while
            if (pluginsOn) {
                plugin_qor::Usage2();
            } else {
                plugin_qor::Usage3();
            }
            platform::exitProcess(0);
        }
        if (cl.on("c")) countMode = true;
        if (cl.on("v") || cl.on("V")) {
            fmt::print("{}", pluginsOn ? plugin_qor::Logo() : std::string("0\n"));
            platform::exitProcess(0);
        }
        prepareOutputFolder();
    } catch (...) {
        // A failure of the start-up step ends the program quietly.
        platform::exitProcess(0);
    }
}

}  // namespace sorvane
