#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "plugin_qor/reports.hpp"

namespace plugin_qor {

void init() {
    platform::OptionSet& cl = platform::commandLine();
    cl.addSwitch("Xk-r", "Xk Reports");
    cl.addSwitch("Xk-s", "Xk Strings");
    cl.addSwitch("Xk-t", "Xk Tag");
    cl.addSwitch("sigcheck", "Plugin SigCheck");
    cl.addSwitch("sigcheck-v", "Plugin SigCheck with VirusTotal");
    cl.addSwitch("sigcheck-va", "Plugin SigCheck with VirusTotal Alerts");
    cl.addSwitch("sigcheck-vf", "Plugin SigCheck with VirusTotal MasterDigest");
    cl.addSwitch("md", "Plugin Master Digest");

    // The reports are named after the program as invoked: its last path
    // element, cut before the first full stop.
    const std::vector<std::string>& args = platform::processArgs();
    const std::string program = args.empty() ? std::string() : args.front();
    const size_t lastSep = program.find_last_of(std::string{'/', platform::kSep});
    const std::string base = lastSep == std::string::npos ? program : program.substr(lastSep + 1);
    const std::string stem = base.substr(0, base.find('.'));
    initReports(stem);

    MDexists();
}

}  // namespace plugin_qor
