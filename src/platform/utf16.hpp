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
// The simple upper-case mapping of one UTF-16 code unit (Unicode's, for the
// Basic Multilingual Plane); a unit without one, a surrogate among them,
// comes back unchanged.
char16_t simpleUpperCase(char16_t unit);

// UTF-16 code units to UTF-8, one unit at a time, by the rules above: a high
// surrogate pairs with a low one that follows it at once; every other
// surrogate becomes U+FFFD. For texts decoded in parts, such as a field cut
// out of a larger text.
class Utf16Decoder {
public:
    // Appends to out, which must outlive the decoder's use.
    explicit Utf16Decoder(std::string& out) : out_(out) {}
    void put(char16_t unit);
    // The end of the units: a high surrogate still waiting becomes U+FFFD.
    void finish();
    // A high surrogate waits for its partner: the next unit decides what it
    // becomes.
    bool waiting() const { return high_ != 0; }

private:
    std::string& out_;
    char16_t high_ = 0;  // a high surrogate waiting for its partner, or 0
};

}  // namespace platform
