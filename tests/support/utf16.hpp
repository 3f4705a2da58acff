// UTF-16 bytes of ASCII text, as the master digest list is written: each
// character and a zero byte, in the order the byte order asks for.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

inline std::string utf16le(std::string_view ascii) {
    std::string out;
    out.reserve(2 * ascii.size());
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

inline std::string utf16be(std::string_view ascii) {
    std::string out;
    out.reserve(2 * ascii.size());
    for (char c : ascii) out += std::string{'\0', c};
    return out;
}

}  // namespace testsupport
