#include "xk/identity.hpp"

namespace xk {

uint64_t macFromInterfaces(const std::vector<platform::NetInterface>& interfaces) {
    for (const auto& ni : interfaces) {
        const auto& hw = ni.hardwareAddress;
        // Bit 1 of the first byte marks a locally administered address, which
        // virtual adapters make up; the multicast bit is not looked at.
        if (!ni.up || hw.empty() || (hw[0] & 0x02) != 0) continue;
        uint64_t v = 0;
        // At most 8 bytes fit; 00:1a:2b:3c:4d:5e becomes 0x001a2b3c4d5e.
        for (size_t i = 0; i < hw.size() && i < 8; ++i) v = (v << 8) | hw[i];
        return v;
    }
    return 0;
}

uint64_t macUint64() {
    std::vector<platform::NetInterface> interfaces;
    if (!platform::listInterfaces(interfaces)) return 0;
    return macFromInterfaces(interfaces);
}

std::optional<std::vector<uint8_t>> getOutboundIP(std::string& err) {
    std::vector<uint8_t> address;
    if (!platform::outboundAddress(address, err)) return std::nullopt;
    return address;
}

int64_t IPv4ToInt64(const std::optional<std::vector<uint8_t>>& ip) {
    if (!ip) return 0;
    const auto& b = *ip;
    size_t at = 0;
    // A 16-byte address counts only as ten zero bytes then two 0xff, its last four bytes being the
    // IPv4 address.
    if (b.size() == 16) {
        for (size_t i = 0; i < 10; ++i)
            if (b[i] != 0) return 0;
        if (b[10] != 0xff || b[11] != 0xff) return 0;
        at = 12;
    } else if (b.size() != 4) {
        return 0;
    }
    return (int64_t{b[at]} << 24) | (int64_t{b[at + 1]} << 16) | (int64_t{b[at + 2]} << 8) | int64_t{b[at + 3]};
}

}  // namespace xk
