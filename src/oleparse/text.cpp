/*
 * Turns UTF-16LE bytes into UTF-8 text. utf16ToUtf8 reads two-byte units, joins surrogate pairs
 * and appends each code point through appendUtf8. decodeUnicode runs that conversion, then remaps
 * each resulting byte through the Windows-1252 table.
 */
#include "oleparse/text.hpp"

#include "oleparse/oleparse.hpp"

namespace oleparse {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes c as one to four UTF-8 bytes, chosen by its range; for example, 0xE9 gives 0xC3 0xA9.
// Callers here pass at most 0x10FFFF.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Windows-1252 at 0x80 to 0x9F; the five bytes the code page leaves out
// read as U+FFFD.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

}  // namespace

std::string utf16ToUtf8(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        const char32_t u = bytes[2 * i] | bytes[2 * i + 1] << 8;
        // The i + 1 < units test keeps the low-unit read inside the span, so a high surrogate in
        // the last unit becomes U+FFFD.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const char32_t low = bytes[2 * i + 2] | bytes[2 * i + 3] << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                // For 0xD83D then 0xDE00, this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
                // ++i skips the low unit.
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, u >= 0xD800 && u < 0xE000 ? kReplacement : u);
    }
    if (bytes.size() % 2 != 0) appendUtf8(out, kReplacement);
    return out;
}

std::string decodeUnicode(std::span<const uint8_t> bytes, uint16_t) {
    // Both decoders replace what they cannot read instead of reporting an
    // error, so neither fallback to the undecoded text is ever taken.
    const std::string utf8 = utf16ToUtf8(bytes);
    std::string out;
    out.reserve(utf8.size() * 2);
    for (const char ch : utf8) {
        const auto b = static_cast<uint8_t>(ch);
        // Each UTF-8 byte is taken as one character. Only bytes 0x80 to 0x9F, table indexes 0 to
        // 31, are changed.
        appendUtf8(out, b >= 0x80 && b < 0xA0 ? char32_t{kHigh1252[b - 0x80]} : char32_t{b});
    }
    return out;
}

}  // namespace oleparse
