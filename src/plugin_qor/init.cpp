#include "platform/options.hpp"
#include "platform/platform.hpp"
#include "plugin_qor/plugin_qor.hpp"
#include "plugin_qor/reports.hpp"

namespace plugin_qor {

void init(Run& run) {
    platform::OptionSet& cl = run.commandLine.options;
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
    const std::vector<std::string>& args = run.commandLine.args;
    const std::string base = args.empty() ? std::string() : platform::lastElement(args.front());
    run.suffixes = reportSuffixes(base.substr(0, base.find('.')));

    MDexists(run);
}

}  // namespace plugin_qor
