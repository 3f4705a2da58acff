// A strict DER element reader over a byte span: definite, minimal lengths,
// minimal tag numbers, every element inside its input. The PKCS #7 decoder
// is built on it; nothing outside this module uses it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pkcs7/pkcs7.hpp"

namespace pkcs7::der {

enum Class : uint8_t { kUniversal = 0, kApplication = 1, kContextSpecific = 2, kPrivate = 3 };

// Universal tag numbers the decoder looks for.
inline constexpr uint32_t kInteger = 2;
inline constexpr uint32_t kOctetString = 4;
inline constexpr uint32_t kObjectIdentifier = 6;
inline constexpr uint32_t kSequence = 16;
inline constexpr uint32_t kSet = 17;
inline constexpr uint32_t kUtcTime = 23;
inline constexpr uint32_t kGeneralizedTime = 24;

struct Element {
    Class cls = kUniversal;
    bool constructed = false;
    uint32_t tag = 0;
    ByteSpan whole;    // identifier, length and content
    ByteSpan content;

    bool is(Class c, uint32_t t, bool cons) const { return cls == c && tag == t && constructed == cons; }
};

// Reads elements one after another.
class Reader {
public:
    explicit Reader(ByteSpan in) : in_(in) {}

    bool empty() const { return pos_ >= in_.size(); }
    ByteSpan rest() const { return in_.subspan(pos_); }

    // The next element without consuming it.
    Result<Element> peek() const;
    // The next element, consumed.
    Result<Element> next();

private:
    ByteSpan in_;
    size_t pos_ = 0;
};

// Checks that content is a well-formed object identifier.
bool validObjectIdentifier(ByteSpan content);
// A minimally encoded integer that fits in 64 bits.
Result<int64_t> parseInt64(const Element& e);

}  // namespace pkcs7::der
