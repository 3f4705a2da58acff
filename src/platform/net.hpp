// Network facts the engine shows as host identity values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetInterface {
    std::string name;
    bool up = false;
    std::vector<uint8_t> hardwareAddress;  // empty when the interface has none
};

// The machine's interfaces in the order the system lists them; false when
// the list cannot be had.
bool listInterfaces(std::vector<NetInterface>& out);

// The local address that the system picks for a UDP socket connected to a
// public IPv4 address; no datagram is sent. On failure returns false with
// the system's description in err.
bool outboundAddress(std::vector<uint8_t>& address, std::string& err);

}  // namespace platform
