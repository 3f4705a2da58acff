// Text compared without regard to the case of A to Z alone, as digests in
// hexadecimal and the names of a zip package's parts are.
#pragma once

#include <string>
#include <string_view>

namespace base {

// s with A to Z written as a to z; every other byte stays as it is.
inline std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace base
