#include "xk/run.hpp"

#include "xk/identity.hpp"

namespace xk {

Engine::Engine() : run_(std::make_unique<Run>()) {}
Engine::~Engine() = default;

void Engine::Tags() { showSummaryLine_ = true; }

void Engine::XkStrings() { returnStrings_ = true; }

void Engine::prepareRules() { run_->rules.prepare(); }

const HostIdentity& Engine::Run::identity() {
    std::call_once(identityOnce_, [this] {
        identity_.xkid1 = macUint64();
        // No route gives no address, and the value 0; the reason is not shown.
        std::string unshown;
        identity_.xkid2 = IPv4ToInt64(getOutboundIP(unshown));
    });
    return identity_;
}

}  // namespace xk
