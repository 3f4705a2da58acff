#include "platform/platform.hpp"

#include "base/hex.hpp"

namespace platform {

namespace {

bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Code point of the valid sequence of len bytes at s[i].
char32_t codePoint(std::string_view s, size_t i, size_t len) {
    const auto at = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
        case 1: return at(0);
        case 2: return (at(0) & 0x1F) << 6 | (at(1) & 0x3F);
        case 3: return (at(0) & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F);
        default: return (at(0) & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F);
    }
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white-space character at s[i], 0 when there is none.
size_t spaceAt(std::string_view s, size_t i) {
    const size_t len = utf8SequenceLength(s, i);
    return len != 0 && isWhiteSpace(codePoint(s, i, len)) ? len : 0;
}

}  // namespace

size_t utf8SequenceLength(std::string_view s, size_t i) {
    if (i >= s.size()) return 0;
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    const size_t left = s.size() - i;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && isCont(at(i + 1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3) return 0;
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
        return at(i + 1) >= lo && at(i + 1) <= hi && isCont(at(i + 2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return at(i + 1) >= lo && at(i + 1) <= hi && isCont(at(i + 2)) && isCont(at(i + 3)) ? 4 : 0;
    }
    return 0;
}

size_t charCount(std::string_view s) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        const size_t len = utf8SequenceLength(s, i);
        i += len != 0 ? len : 1;
    }
    return count;
}

std::string_view trimUnicodeSpace(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        const size_t len = spaceAt(s, begin);
        if (len == 0) break;
        begin += len;
    }
    // Scanning forward keeps the character boundaries right; the end is just
    // behind the last character that is not white space.
    size_t end = begin;
    for (size_t i = begin; i < s.size();) {
        const size_t len = utf8SequenceLength(s, i);
        const size_t step = len != 0 ? len : 1;
        if (spaceAt(s, i) == 0) end = i + step;
        i += step;
    }
    return s.substr(begin, end - begin);
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos);
        out.append(to);
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Characters that a viewer takes as a line end or as an order of display
// rather than as text: the C1 controls (NEL and the 8-bit terminal escape
// among them), the line and paragraph separators, and the bidirectional
// marks, embeddings, overrides and isolates, with which invoice\u202Etxt.exe
// shows as invoiceexe.txt.
bool displaysAsSomethingElse(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void appendEscape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// A backslash at s[i] would read as the start of an escape.
bool looksLikeEscape(std::string_view s, size_t i) {
    return i + 3 < s.size() && s[i + 1] == 'x' && base::hexValue(s[i + 2]) >= 0 && base::hexValue(s[i + 3]) >= 0;
}

}  // namespace

std::string escapeName(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = utf8SequenceLength(s, i);
        if (len == 0 || isControl(c) || c == '"' || (c == '\\' && kSep != '\\' && looksLikeEscape(s, i))) {
            appendEscape(out, c);
            ++i;
            continue;
        }
        if (len > 1 && displaysAsSomethingElse(codePoint(s, i, len))) {
            for (size_t k = 0; k < len; ++k) appendEscape(out, static_cast<unsigned char>(s[i + k]));
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string escapeControls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        if (isControl(static_cast<unsigned char>(ch))) appendEscape(out, static_cast<unsigned char>(ch));
        else out += ch;
    }
    return out;
}

}  // namespace platform
