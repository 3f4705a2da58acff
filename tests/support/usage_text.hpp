// The lines of the usage screen, as the host and the plugin print them.
#pragma once

#include <string>

namespace testsupport {

// Shown with and without plugins.
inline const std::string kHostUsage =
    "    -L    Number of folder levels (0 - 9)\n"
    "    -h    Usage \n"
    "    -i    Input folder or file name\n"
    "    -o    Output folder (default: Current Folder)\n"
    "    -c    Progress count of files\n"
    "    -v    Version\n";
// With plugins, up to the checker lines.
inline const std::string kPluginUsageTop = kHostUsage +
                                           "    -x    No Plugins\n"
                                           "\n"
                                           "    -------------------PLUGINS-------------------\n"
                                           "    -Xk-r        Plugin Xk Reports\n"
                                           "    -Xk-s        Plugin Xk Strings\n"
                                           "    -Xk-t        Plugin Xk Tags\n"
                                           "\n";
inline const std::string kCheckerMissing = "    Plugin SigCheck64 is missing or not installed.\n";
inline const std::string kDigest = "    -md          Plugin MasterDigest Exclusion Report\n";
inline const std::string kDigestMissing = "    Plugin Master Digest is missing a file or not installed.\n";

}  // namespace testsupport
