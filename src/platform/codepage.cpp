#include "platform/codepage.hpp"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace platform {

#ifdef _WIN32

std::optional<std::u16string> codePageToUtf16(std::span<const uint8_t> bytes, uint16_t codePage) {
    if (bytes.empty()) return std::u16string();
    if (bytes.size() > INT32_MAX) return std::nullopt;
    const auto in = reinterpret_cast<const char*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in, size, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::u16string out(static_cast<size_t>(units), u'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in, size, reinterpret_cast<wchar_t*>(out.data()), units) !=
        units)
        return std::nullopt;
    return out;
}

#else

namespace {

// glibc knows most Windows code pages as "CP" and the number; the Mac and
// Unicode ones that office suites also write go by other names.
std::string iconvName(uint16_t codePage) {
    switch (codePage) {
        case 10000: return "MACINTOSH";
        case 65001: return "UTF-8";
        default: return "CP" + std::to_string(codePage);
    }
}

}  // namespace

std::optional<std::u16string> codePageToUtf16(std::span<const uint8_t> bytes, uint16_t codePage) {
    const iconv_t cd = iconv_open("UTF-16LE", iconvName(codePage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    if (bytes.empty()) {
        iconv_close(cd);
        return std::u16string();
    }
    // Room for two code units a byte: more than any code page gives (UTF-8
    // gives two for four bytes); a converter that wanted more fails with
    // E2BIG and the text counts as unreadable.
    std::string wide(bytes.size() * 4, '\0');
    auto* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    size_t inLeft = bytes.size();
    char* to = wide.data();
    size_t toLeft = wide.size();
    size_t done = iconv(cd, &in, &inLeft, &to, &toLeft);
    // Converters that compose a letter with the marks after it (CP1255,
    // CP1258) hold the last letter back until they are told that no input
    // follows.
    if (done != static_cast<size_t>(-1)) done = iconv(cd, nullptr, nullptr, &to, &toLeft);
    iconv_close(cd);
    // An invalid or cut-off character leaves input unread.
    if (done == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    std::u16string out;
    const size_t produced = wide.size() - toLeft;
    out.reserve(produced / 2);
    for (size_t i = 0; i + 1 < produced; i += 2)
        out += static_cast<char16_t>(static_cast<uint8_t>(wide[i]) | static_cast<uint8_t>(wide[i + 1]) << 8);
    return out;
}

#endif

}  // namespace platform
