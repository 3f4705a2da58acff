// The bounds-checked byte view and the result type that every parser of
// file bytes builds on. Offsets and sizes come from hostile files, so every
// check is written so that it cannot overflow.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

// The value or the reason why there is none.
template <typename T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    static Result fail(std::string why) { return Result(Error{std::move(why)}); }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const T* operator->() const { return &value(); }
    const T& operator*() const { return value(); }
    const std::string& error() const { return std::get<1>(v_).why; }

private:
    struct Error {
        std::string why;
    };
    explicit Result(Error e) : v_(std::move(e)) {}
    std::variant<T, Error> v_;
};

// Little-endian integers at p, whatever the host's byte order; the caller
// has checked that the bytes are there.
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

// Bounds-checked reads from a byte span. Every offset and size comes from the
// file, so the check is written so that it cannot overflow.
class ByteView {
public:
    ByteView() = default;
    explicit ByteView(std::span<const uint8_t> bytes) : b_(bytes) {}

    uint64_t size() const { return b_.size(); }
    std::span<const uint8_t> bytes() const { return b_; }

    bool fits(uint64_t off, uint64_t len) const { return len <= b_.size() && off <= b_.size() - len; }

    std::optional<std::span<const uint8_t>> slice(uint64_t off, uint64_t len) const {
        if (!fits(off, len)) return std::nullopt;
        return b_.subspan(static_cast<size_t>(off), static_cast<size_t>(len));
    }

    template <typename T>
    std::optional<T> peek(uint64_t off) const {
        if (!fits(off, sizeof(T))) return std::nullopt;
        T out;
        std::memcpy(&out, b_.data() + off, sizeof(T));
        return out;
    }

    // The zero-terminated text at off; none when off lies outside or no zero
    // byte ends the text inside the view.
    std::optional<std::string_view> cstring(uint64_t off) const;

private:
    std::span<const uint8_t> b_;
};

}  // namespace base
