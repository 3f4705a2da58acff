// Cutting a text into the pieces between its separators, as the packer
// database and the byte-statistics row need it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace xk {

// Every piece of s between two separators, empty ones included: n
// separators give n + 1 pieces.
inline std::vector<std::string_view> splitAt(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) break;
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(s.substr(start));
    return parts;
}

}  // namespace xk
