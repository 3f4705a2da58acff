/*
 * Checks that the plugin's usage screen follows its fixed top part with checker lines and digest
 * lines chosen by two flags of the run state. Setting checkerVerified and mdExists before Usage2
 * selects which of four tails is printed.
 */
#include "plugin_qor/plugin_qor.hpp"
#include "support/usage_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::kCheckerMissing;
using testsupport::kDigest;
using testsupport::kDigestMissing;
using testsupport::kPluginUsageTop;

// These three option lines are shown when the checker is verified.
const std::string kChecker =
    "    -sigcheck    Plugin SigCheck64\n"
    "    -sigcheck-v  Plugin SigCheck64 with VirusTotal - All Files\n"
    "    -sigcheck-va Plugin SigCheck64 with VirusTotal - Alerts Only\n";
// This option is added only when the checker is verified and the digest also exists.
const std::string kCheckerAndDigest =
    "    -sigcheck-vf Plugin SigCheck64 with VirusTotal - Files not in MasterDigest\n";

// The probes only ever switch a flag on and find nothing in the test's
// working folder, so flags set beforehand decide the screen.
TEST(UsageScreen, PluginLinesFollowTheProbes) {
    struct Case {
        bool checker, digest;
        // tail is everything printed after the fixed top part.
        std::string tail;
    } cases[] = {
        {false, false, kCheckerMissing + "\n" + kDigestMissing},
        {false, true, kCheckerMissing + "\n" + kDigest},
        {true, false, kChecker + "\n" + kDigestMissing},
        {true, true, kChecker + kCheckerAndDigest + "\n" + kDigest},
    };
    for (const auto& c : cases) {
        platform::CommandLine commandLine;
        plugin_qor::Run run(commandLine);
        run.checkerVerified = c.checker;
        run.mdExists = c.digest;
        ::testing::internal::CaptureStdout();
        // Usage2 runs its probes first; they can only turn a flag on and find nothing here, so the
        // flags set above stand.
        plugin_qor::Usage2(run);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), kPluginUsageTop + c.tail + "\n")
            << c.checker << " " << c.digest;
    }
}

}  // namespace
