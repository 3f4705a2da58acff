// The two host identity values of the report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/net.hpp"

namespace xk {

// The first interface that is up with a universally administered hardware
// address, its first (at most 8) bytes as a big-endian number; 0 when none.
uint64_t macUint64();
uint64_t macFromInterfaces(const std::vector<platform::NetInterface>& interfaces);

// The local IPv4 address of an outbound route, or none and the error.
std::optional<std::vector<uint8_t>> getOutboundIP(std::string& err);

// A 4-byte or IPv4-mapped 16-byte address as a number; anything else 0.
int64_t IPv4ToInt64(const std::optional<std::vector<uint8_t>>& ip);

}  // namespace xk
