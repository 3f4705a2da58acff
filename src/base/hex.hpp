// Lower-case hexadecimal text of bytes, two digits each.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace base {

inline std::string lowerHex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

}  // namespace base
