// Text in the Windows code pages that documents name for their legacy
// (MBCS) strings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The bytes, read as text in the Windows code page codePage (1252, 1251,
// 932, 936, 949, 950, 10000 and the others that office suites write), as
// UTF-16 code units. None when this system does not know the code page or
// the bytes are not whole characters in it.
std::optional<std::u16string> codePageToUtf16(std::span<const uint8_t> bytes, uint16_t codePage);

}  // namespace platform
