/*
 * Reads from a bounds-checked byte span; cstring returns the zero-terminated text at an offset
 * without reading past the span.
 */
#include "base/bytes.hpp"

namespace base {

std::optional<std::string_view> ByteView::cstring(uint64_t off) const {
    if (off >= b_.size()) return std::nullopt;
    const auto* start = b_.data() + off;
    // Only the bytes from off to the span's end are searched, so text without a zero byte inside
    // gives none.
    const auto* end = static_cast<const uint8_t*>(std::memchr(start, 0, b_.size() - off));
    if (!end) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start));
}

}  // namespace base
