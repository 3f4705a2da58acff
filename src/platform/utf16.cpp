/*
 * Converts UTF-16 to UTF-8. decode turns byte pairs, in the chosen order, into units and feeds
 * them to a Utf16Decoder, which pairs surrogates and writes code points through appendUtf8. finish
 * must follow the last unit so that a waiting high surrogate is flushed as U+FFFD.
 */
#include "platform/utf16.hpp"

#include <cstdint>

namespace platform {

// The byte count follows the code point's range; for example U+00E9 gives 0xC0|0xE9>>6 = C3 and
// 0x80|0x29 = A9.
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

// A lone last byte becomes U+FFFD behind the units.
std::string decode(std::span<const uint8_t> bytes, bool big) {
    std::string out;
    out.reserve(bytes.size());
    Utf16Decoder decoder(out);
    size_t i = 0;
    // Stops while fewer than two bytes remain, so bytes[i + 1] stays in range; five bytes give two
    // units and leave i at 4.
    for (; bytes.size() - i >= 2; i += 2)
        decoder.put(big ? static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1])
                        : static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    // Called before the lone-byte replacement, so a waiting high surrogate's U+FFFD comes first.
    decoder.finish();
    if (i < bytes.size()) appendUtf8(out, kReplacement);
    return out;
}

}  // namespace

void Utf16Decoder::put(char16_t unit) {
    // A waiting high that meets no low becomes U+FFFD, and this unit is then judged afresh. D83D
    // then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (high_ != 0) {
        const char32_t high = high_;
        high_ = 0;
        if (isLow(unit)) {
            appendUtf8(out_, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            return;
        }
        appendUtf8(out_, kReplacement);
    }
    if (isHigh(unit)) {
        high_ = unit;
    } else {
        appendUtf8(out_, isLow(unit) ? kReplacement : char32_t{unit});
    }
}

void Utf16Decoder::finish() {
    if (high_ != 0) appendUtf8(out_, kReplacement);
    high_ = 0;
}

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
