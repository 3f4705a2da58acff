/*
 * Prints the usage screens and the version logo. Usage2 lists the host options and then only the
 * plugins that are installed, so it probes the signature checker and MasterDigest before building
 * its text. Usage3 lists the host options alone, for a run with "-x". Both screens share
 * kHostLines.
 */
#include "plugin_qor/plugin_qor.hpp"
#include "xk/xk.hpp"

#include <fmt/format.h>

namespace plugin_qor {

namespace {

// Shown with and without plugins; "-H" and "-V" are deliberately not listed.
constexpr const char* kHostLines =
    "    -L    Number of folder levels (0 - 9)\n"
    "    -h    Usage \n"
    "    -i    Input folder or file name\n"
    "    -o    Output folder (default: Current Folder)\n"
    "    -c    Progress count of files\n"
    "    -v    Version\n";

}  // namespace

void Usage2(Run& run) {
    // Vetting the checker runs a whole engine analysis of it.
    SigCheckExists(run);
    // Both probes run before run.checkerVerified and run.mdExists are read below.
    MDexists(run);

    std::string text = kHostLines;
    text += "    -x    No Plugins\n"
            "\n"
            "    -------------------PLUGINS-------------------\n"
            "    -Xk-r        Plugin Xk Reports\n"
            "    -Xk-s        Plugin Xk Strings\n"
            "    -Xk-t        Plugin Xk Tags\n"
            "\n";
    if (run.checkerVerified) {
        text += "    -sigcheck    Plugin SigCheck64\n"
                "    -sigcheck-v  Plugin SigCheck64 with VirusTotal - All Files\n"
                "    -sigcheck-va Plugin SigCheck64 with VirusTotal - Alerts Only\n";
        // The "-vf" line needs both the verified checker and MasterDigest.
        if (run.mdExists) text += "    -sigcheck-vf Plugin SigCheck64 with VirusTotal - Files not in MasterDigest\n";
    } else {
        text += "    Plugin SigCheck64 is missing or not installed.\n";
    }
    text += "\n";
    // The "-md" line depends on MasterDigest alone, whatever the checker's state.
    text += run.mdExists ? "    -md          Plugin MasterDigest Exclusion Report\n"
                     : "    Plugin Master Digest is missing a file or not installed.\n";
    fmt::print("{}\n", text);
}

void Usage3() {
    // The text already ends with a line end, so the printed one leaves a blank line after it.
    fmt::print("{}\n", kHostLines);
}

std::string Logo() {
    return xk::Xklogo() + "\n";
}

}  // namespace plugin_qor
