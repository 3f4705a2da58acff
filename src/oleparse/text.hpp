// Text decoding shared by the directory and the VBA records.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace oleparse {

// UTF-16 little-endian to UTF-8, no byte-order mark handling: surrogate
// pairs are joined; an unpaired surrogate and an odd last byte become U+FFFD.
std::string utf16ToUtf8(std::span<const uint8_t> bytes);

}  // namespace oleparse
