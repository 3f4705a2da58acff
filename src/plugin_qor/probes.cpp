#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "plugin_qor/qor.hpp"
#include "xk/xk.hpp"

namespace plugin_qor {

bool checkerVerified = false;
bool mdExists = false;

namespace {
constexpr const char* kCheckerProgram = "sigcheck64.exe";
constexpr const char* kMasterDigestList = "MasterDigest.txt";
constexpr int kRatedGood = 1;
}  // namespace

void SigCheckExists() {
    if (platform::stat(kCheckerProgram).err != 0) return;
    // The checker is trusted only when our own engine rates the program good.
    if (xk::Xkd(runEngine(), kCheckerProgram, "quiet").code == kRatedGood) checkerVerified = true;
}

void MDexists() {
    if (platform::stat(kMasterDigestList).err == 0) mdExists = true;
}

}  // namespace plugin_qor
