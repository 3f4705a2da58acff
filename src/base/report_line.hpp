// The report line that the engine, the row builder and the certificate
// report all write: the message's first colon becomes the key/value
// separator, later colons stay in the value.
#pragma once

#include <string>
#include <string_view>

namespace base {

namespace detail {
inline std::string splitAtFirstColon(std::string_view msg) {
    std::string out(msg);
    if (size_t c = out.find(':'); c != std::string::npos) out.replace(c, 1, "\":\"");
    return out;
}
}  // namespace detail

// `    "key":" value",` and a line end.
inline std::string reportLine(std::string_view msg) {
    return "    \"" + detail::splitAtFirstColon(msg) + "\",\n";
}

// `"key":" value"` and a line end: a block header.
inline std::string blockHeaderLine(std::string_view msg) {
    return "\"" + detail::splitAtFirstColon(msg) + "\"\n";
}

}  // namespace base
