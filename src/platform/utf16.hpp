// UTF-16 text to UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Decodes UTF-16 bytes into UTF-8. A leading byte-order mark FF FE selects
// little-endian, FE FF big-endian, and is dropped; without one the bytes are
// little-endian. A lone trailing byte and an unpaired surrogate each become
// U+FFFD.
std::string utf16ToUtf8(std::string_view bytes);
// Little-endian UTF-16 without a byte-order mark, by the same rules.
std::string utf16leToUtf8(std::span<const uint8_t> bytes);
// Appends the UTF-8 form of code point c.
void appendUtf8(std::string& out, char32_t c);

}  // namespace platform
