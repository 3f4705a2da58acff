// BER to DER as far as lengths go: the DER reader downstream refuses
// indefinite and non-minimal lengths, and signatures made by some tools carry
// both. Tags, primitive contents, constructed strings and set order are kept
// as read.
#include <algorithm>

#include "pkcs7/limits.hpp"
#include "pkcs7/pkcs7.hpp"

namespace pkcs7 {

namespace {

// Low five bits all set in the first byte: the tag number goes on in the bytes after it, each with
// its top bit set except the last.
constexpr uint8_t kHighTagNumber = 0x1F;
constexpr uint8_t kConstructed = 0x20;
constexpr uint8_t kLongLength = 0x80;
// Same value as kLongLength, but compared with the whole length byte: 0x80 alone means indefinite,
// while 0x81 to 0x84 give a long form of one to four bytes.
constexpr uint8_t kIndefiniteLength = 0x80;

using ObjectResult = Result<ReadObject>;

// Per-call bounds on the work of one read (limits.hpp).
struct Budget {
    // Counts down on every call of read, whether it fails or not, so a run of tiny objects stops
    // at the budget.
    uint64_t objectsLeft;
    // Bound on the DER size of any one object and on the running sum of a constructed object's
    // children.
    uint64_t maxOutput;
};

// Both bounds grow with the input size, and the object count is also capped by an absolute
// maximum.
Budget budgetFor(ByteSpan input) {
    const uint64_t n = input.size();
    return Budget{std::min(n * limits::kMaxBerObjectsPerByte, limits::kMaxBerObjects),
                  n * limits::kMaxDerGrowthFactor + limits::kMaxDerGrowthSlack};
}

// A header byte that lies past the end of the input.
ObjectResult truncated() { return ObjectResult::fail("ber2der: header ends with the input"); }

// Reads one object at offset and returns it with the offset just past it; depth counts the
// constructed objects around it.
ObjectResult read(ByteSpan in, size_t offset, int depth, Budget& budget) {
    if (budget.objectsLeft == 0) return ObjectResult::fail("ber2der: input reads too many objects");
    --budget.objectsLeft;
    if (offset >= in.size()) return truncated();
    const size_t tagStart = offset;
    const uint8_t b = in[offset++];
    if ((b & kHighTagNumber) == kHighTagNumber) {
        while (true) {
            if (offset >= in.size()) return truncated();
            // offset - tagStart counts the tag bytes read so far, the first byte included.
            if (offset - tagStart >= limits::kMaxTagBytes) return ObjectResult::fail("ber2der: tag too long");
            if (in[offset++] < 0x80) break;
        }
    }
    const ByteSpan tagBytes = in.subspan(tagStart, offset - tagStart);

    if (offset >= in.size()) return truncated();
    const uint8_t l = in[offset++];
    uint32_t length = 0;
    const bool indefinite = l == kIndefiniteLength;
    if (l < kLongLength) {
        length = l;
    } else if (!indefinite) {
        // n is 1 to 127 here; more than four bytes would not fit in length.
        const int n = l & 0x7F;
        if (n > 4) return ObjectResult::fail("ber2der: BER tag length too long");
        if (offset >= in.size()) return truncated();
        // Four length bytes with the top bit set would give a value of 2^31 or more.
        if (n == 4 && in[offset] > 0x7F) return ObjectResult::fail("ber2der: BER tag length is negative");
        // Only a leading zero byte is refused: a long form for a short value, such as 0x81 0x05,
        // is read as 5 and written back as the single byte 0x05.
        if (in[offset] == 0) return ObjectResult::fail("ber2der: BER tag length has leading zero");
        for (int i = 0; i < n; ++i) {
            if (offset >= in.size()) return truncated();
            length = (length << 8) | in[offset++];
        }
    }
    // offset is at most the input size here, so the subtraction cannot wrap; an indefinite length
    // stays 0 and passes.
    if (length > in.size() - offset) {
        return ObjectResult::fail("ber2der: BER tag length is more than available data");
    }
    const size_t contentEnd = offset + length;
    const bool constructed = (b & kConstructed) != 0;

    if (!constructed) {
        if (indefinite) return ObjectResult::fail("ber2der: Indefinite form tag must have constructed encoding");
        auto prim = std::make_unique<asn1Primitive>(tagBytes, length, in.subspan(offset, length));
        if (prim->encodedSize() > budget.maxOutput) return ObjectResult::fail("ber2der: output too large");
        return ReadObject{std::move(prim), contentEnd};
    }

    if (depth >= limits::kMaxBerDepth) return ObjectResult::fail("ber2der: objects nested too deep");
    std::vector<std::unique_ptr<asn1Object>> children;
    uint64_t childBytes = 0;
    // Sums the children's encoded sizes as they arrive, so an oversized set fails before the rest
    // of it is read.
    const auto take = [&](ReadObject& child) -> bool {
        childBytes += child.object->encodedSize();
        children.push_back(std::move(child.object));
        return childBytes <= budget.maxOutput;
    };
    size_t next = offset;
    if (indefinite) {
        // The end-of-contents pair is looked for only after each child; next += 2 then skips it,
        // so it never reaches the output and the written length is the children's sum.
        while (true) {
            ObjectResult child = read(in, next, depth + 1, budget);
            if (!child) return child;
            next = child->next;
            if (!take(child.value())) return ObjectResult::fail("ber2der: output too large");
            const Result<bool> end = isIndefiniteTermination(in, next);
            if (!end) return ObjectResult::fail(end.error());
            if (*end) break;
        }
        next += 2;
    } else {
        while (next < contentEnd) {
            ObjectResult child = read(in, next, depth + 1, budget);
            if (!child) return child;
            next = child->next;
            if (!take(child.value())) return ObjectResult::fail("ber2der: output too large");
        }
        next = contentEnd;
    }
    auto obj = std::make_unique<asn1Structured>(tagBytes, std::move(children));
    if (obj->encodedSize() > budget.maxOutput) return ObjectResult::fail("ber2der: output too large");
    return ReadObject{std::move(obj), next};
}

}  // namespace

// Bytes needed for length in base 256, at least 1: 300 gives 2 (0x01 0x2C), 255 gives 1.
int lengthLength(uint64_t length) {
    int n = 1;
    while (length > 255) {
        ++n;
        length >>= 8;
    }
    return n;
}

void marshalLongLength(Bytes& out, uint64_t length) {
    for (int i = lengthLength(length); i > 0; --i) out.push_back(static_cast<uint8_t>(length >> ((i - 1) * 8)));
}

// Writes the minimal DER length: 5 becomes 0x05, and 300 becomes 0x82 0x01 0x2C.
void encodeLength(Bytes& out, uint64_t length) {
    if (length < kLongLength) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    out.push_back(static_cast<uint8_t>(kLongLength | lengthLength(length)));
    marshalLongLength(out, length);
}

namespace {
// Must agree with encodeLength, since encodedSize drives the budget checks and the reserve in
// ber2der: a one-byte tag with length 300 gives 1 + 1 + 2 = 4.
uint64_t headerSize(ByteSpan tagBytes, uint64_t length) {
    return tagBytes.size() + 1 + (length < kLongLength ? 0 : static_cast<uint64_t>(lengthLength(length)));
}
}  // namespace

// tagBytes and content view the input, which must outlive the object and every EncodeTo call on
// it.
asn1Primitive::asn1Primitive(ByteSpan tag, uint32_t len, ByteSpan body) : tagBytes(tag), length(len), content(body) {
    encodedSize_ = headerSize(tagBytes, length) + content.size();
}

void asn1Primitive::EncodeTo(Bytes& out) const {
    out.insert(out.end(), tagBytes.begin(), tagBytes.end());
    encodeLength(out, length);
    out.insert(out.end(), content.begin(), content.end());
}

asn1Structured::asn1Structured(ByteSpan tag, std::vector<std::unique_ptr<asn1Object>> children)
    : tagBytes(tag), content(std::move(children)) {
    for (const auto& c : content) contentSize_ += c->encodedSize();
    encodedSize_ = headerSize(tagBytes, contentSize_) + contentSize_;
}

// The children's sizes are known from the read, so the length goes out
// first and the children straight after it, without a buffer per level.
void asn1Structured::EncodeTo(Bytes& out) const {
    out.insert(out.end(), tagBytes.begin(), tagBytes.end());
    encodeLength(out, contentSize_);
    for (const auto& c : content) c->EncodeTo(out);
}

// The first test keeps the subtraction from wrapping when offset lies past the end.
Result<bool> isIndefiniteTermination(ByteSpan input, size_t offset) {
    if (offset > input.size() || input.size() - offset < 2) return Result<bool>::fail("ber2der: Invalid BER format");
    return input[offset] == 0 && input[offset + 1] == 0;
}

Result<ReadObject> readObject(ByteSpan input, size_t offset) {
    // A fresh budget per call, sized by the whole input rather than by what lies after offset.
    Budget budget = budgetFor(input);
    return read(input, offset, 0, budget);
}

Result<Bytes> ber2der(ByteSpan input) {
    if (input.empty()) return Result<Bytes>::fail("ber2der: input ber is empty");
    // Only the first object is converted; bytes after it are not looked at.
    const Result<ReadObject> obj = readObject(input, 0);
    if (!obj) return Result<Bytes>::fail(obj.error());
    Bytes out;
    // encodedSize is exact, so the output is allocated once.
    out.reserve(obj->object->encodedSize());
    obj->object->EncodeTo(out);
    return out;
}

}  // namespace pkcs7
