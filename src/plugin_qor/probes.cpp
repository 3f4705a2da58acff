#include "platform/platform.hpp"
#include "plugin_qor/md.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "xk/xk.hpp"

namespace plugin_qor {

namespace {
constexpr const char* kCheckerProgram = "sigcheck64.exe";
constexpr int kRatedGood = 1;
}  // namespace

void SigCheckExists(Run& run) {
    if (platform::stat(kCheckerProgram).err != 0) return;
    // The checker is trusted only when our own engine rates the program good.
    if (run.engineEntry(kCheckerProgram, "quiet", {}).code == kRatedGood) run.checkerVerified = true;
}

void MDexists(Run& run) {
    if (platform::stat(kMasterDigestFile).err == 0) run.mdExists = true;
}

}  // namespace plugin_qor
