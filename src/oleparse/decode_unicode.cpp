#include "oleparse/oleparse.hpp"
#include "platform/utf16.hpp"

namespace oleparse {

namespace {

// Windows-1252 at 0x80 to 0x9F; the five bytes the code page leaves out
// read as U+FFFD.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

}  // namespace

std::string decodeUnicode(std::span<const uint8_t> bytes, uint16_t) {
    // Both decoders replace what they cannot read instead of reporting an
    // error, so neither fallback to the undecoded text is ever taken.
    const std::string utf8 = platform::utf16leToUtf8(bytes);
    std::string out;
    out.reserve(utf8.size() * 2);
    for (const char ch : utf8) {
        const auto b = static_cast<uint8_t>(ch);
        platform::appendUtf8(out, b >= 0x80 && b < 0xA0 ? char32_t{kHigh1252[b - 0x80]} : char32_t{b});
    }
    return out;
}

}  // namespace oleparse
