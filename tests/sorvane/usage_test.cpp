#include "plugin_qor/plugin_qor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kTop =
    "    -L    Number of folder levels (0 - 9)\n"
    "    -h    Usage \n"
    "    -i    Input folder or file name\n"
    "    -o    Output folder (default: Current Folder)\n"
    "    -c    Progress count of files\n"
    "    -v    Version\n"
    "    -x    No Plugins\n"
    "\n"
    "    -------------------PLUGINS-------------------\n"
    "    -Xk-r        Plugin Xk Reports\n"
    "    -Xk-s        Plugin Xk Strings\n"
    "    -Xk-t        Plugin Xk Tags\n"
    "\n";
const std::string kChecker =
    "    -sigcheck    Plugin SigCheck64\n"
    "    -sigcheck-v  Plugin SigCheck64 with VirusTotal - All Files\n"
    "    -sigcheck-va Plugin SigCheck64 with VirusTotal - Alerts Only\n";
const std::string kCheckerMissing = "    Plugin SigCheck64 is missing or not installed.\n";
const std::string kCheckerAndDigest =
    "    -sigcheck-vf Plugin SigCheck64 with VirusTotal - Files not in MasterDigest\n";
const std::string kDigest = "    -md          Plugin MasterDigest Exclusion Report\n";
const std::string kDigestMissing = "    Plugin Master Digest is missing a file or not installed.\n";

// The probes only ever switch a flag on and find nothing in the test's
// working folder, so flags set beforehand decide the screen.
TEST(UsageScreen, PluginLinesFollowTheProbes) {
    struct Case {
        bool checker, digest;
        std::string tail;
    } cases[] = {
        {false, false, kCheckerMissing + "\n" + kDigestMissing},
        {false, true, kCheckerMissing + "\n" + kDigest},
        {true, false, kChecker + "\n" + kDigestMissing},
        {true, true, kChecker + kCheckerAndDigest + "\n" + kDigest},
    };
    for (const auto& c : cases) {
        plugin_qor::checkerVerified = c.checker;
        plugin_qor::mdExists = c.digest;
        ::testing::internal::CaptureStdout();
        plugin_qor::Usage2();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), kTop + c.tail + "\n")
            << c.checker << " " << c.digest;
    }
    plugin_qor::checkerVerified = false;
    plugin_qor::mdExists = false;
}

}  // namespace
