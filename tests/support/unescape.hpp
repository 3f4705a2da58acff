// How a reader of the reports takes an escaped name back.
#pragma once

#include <string>

#include "base/hex.hpp"

namespace testsupport {

// "\xHH" (two hex digits of either case) is the byte HH; every other byte
// stands for itself.
inline std::string unescape(const std::string& s) {
    using base::hexValue;
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hexValue(s[i + 2]) >= 0 && hexValue(s[i + 3]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 2]) * 16 + hexValue(s[i + 3]));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace testsupport
