#include "platform/utf16.hpp"

#include <cstdint>

namespace platform {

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

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Pairs surrogates; an unpaired one and a lone last byte become U+FFFD.
std::string decode(std::span<const uint8_t> bytes, bool big) {
    const auto unit = [&](size_t at) -> char32_t {
        return big ? char32_t{bytes[at]} << 8 | bytes[at + 1] : char32_t{bytes[at]} | char32_t{bytes[at + 1]} << 8;
    };
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (bytes.size() - i >= 2) {
        const char32_t u = unit(i);
        i += 2;
        if (isHigh(u) && bytes.size() - i >= 2 && isLow(unit(i))) {
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00));
            i += 2;
        } else if (isHigh(u) || isLow(u)) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    if (i < bytes.size()) appendUtf8(out, kReplacement);
    return out;
}

}  // namespace

std::string utf16ToUtf8(std::string_view text) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    bool big = false;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        bytes = bytes.subspan(2);
    } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        big = true;
        bytes = bytes.subspan(2);
    }
    return decode(bytes, big);
}

std::string utf16leToUtf8(std::span<const uint8_t> bytes) { return decode(bytes, false); }

}  // namespace platform
