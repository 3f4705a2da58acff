/*
 * Decodes DER elements in place: peek parses one identifier, length and content at the current
 * offset into spans of the input, next advances past that whole element, and nested structures are
 * walked by opening a new Reader over an element's content. Malformed or non-minimal encodings
 * become returned errors. Helpers check object-identifier content and read small integers.
 */
#include "pkcs7/der.hpp"

namespace pkcs7::der {

namespace {

Result<Element> fail(const char* why) { return Result<Element>::fail(std::string("asn1: ") + why); }

}  // namespace

Result<Element> Reader::peek() const {
    const size_t start = pos_;
    size_t p = pos_;
    if (p >= in_.size()) return fail("data truncated");
    const uint8_t b = in_[p++];
    Element e;
    e.cls = static_cast<Class>(b >> 6);
    e.constructed = (b & 0x20) != 0;
    e.tag = b & 0x1F;
    if (e.tag == 0x1F) {
        // Base-128 digits, most significant first; a tag number that would fit
        // the first byte or a leading zero digit is not DER.
        uint64_t tag = 0;
        for (int digits = 0;; ++digits) {
            if (p >= in_.size()) return fail("data truncated");
            const uint8_t d = in_[p++];
            if (digits == 0 && d == 0x80) return fail("non-minimal tag");
            tag = (tag << 7) | (d & 0x7F);
            // Checked after every digit, so the number always fits the uint32_t tag field and a
            // long run of continuation bytes fails early.
            if (tag > 0x7FFFFFFF) return fail("tag number too large");
            if (d < 0x80) break;
        }
        if (tag < 0x1F) return fail("non-minimal tag");
        e.tag = static_cast<uint32_t>(tag);
    }
    if (p >= in_.size()) return fail("data truncated");
    const uint8_t l = in_[p++];
    uint64_t length = l;
    if (l == 0x80) return fail("indefinite length found (not DER)");
    if (l > 0x80) {
        const int n = l & 0x7F;
        if (n > 8) return fail("length too large");
        if (p >= in_.size()) return fail("data truncated");
        if (in_[p] == 0) return fail("superfluous leading zeros in length");
        length = 0;
        for (int i = 0; i < n; ++i) {
            if (p >= in_.size()) return fail("data truncated");
            length = (length << 8) | in_[p++];
        }
        // A length below 128 must use the short form: 0x81 0x7F fails, while 0x81 0x80 gives 128.
        if (length < 0x80) return fail("non-minimal length");
    }
    // Compares against the bytes left instead of adding to p, so a huge length cannot wrap around.
    if (length > in_.size() - p) return fail("data truncated");
    e.content = in_.subspan(p, static_cast<size_t>(length));
    e.whole = in_.subspan(start, p - start + static_cast<size_t>(length));
    return e;
}

Result<Element> Reader::next() {
    Result<Element> e = peek();
    // On failure pos_ stays put, so the same bytes fail again on the next read.
    if (e) pos_ += e->whole.size();
    return e;
}

// Each sub-identifier is base-128, with the high bit set on every byte but its last; value
// restarts at each end and must stay within 32 bits. {0x2A} passes, while {0x86} alone fails
// because its sub-identifier never ends.
bool validObjectIdentifier(ByteSpan content) {
    if (content.empty()) return false;
    bool atStart = true;
    uint64_t value = 0;
    for (const uint8_t b : content) {
        if (atStart && b == 0x80) return false;  // a leading zero digit
        value = (value << 7) | (b & 0x7F);
        if (value > 0xFFFFFFFF) return false;
        atStart = b < 0x80;
        if (atStart) value = 0;
    }
    return atStart;  // the last sub-identifier must end
}

Result<int64_t> parseInt64(const Element& e) {
    using R = Result<int64_t>;
    const ByteSpan c = e.content;
    if (c.empty()) return R::fail("asn1: empty integer");
    if (c.size() > 1 && ((c[0] == 0 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80))) {
        return R::fail("asn1: integer not minimally-encoded");
    }
    if (c.size() > 8) return R::fail("asn1: integer too large");
    // Starting from all ones sign-extends negative content: a single 0x80 becomes -128, and 0xFF
    // becomes -1.
    uint64_t v = (c[0] & 0x80) ? ~uint64_t{0} : 0;
    for (const uint8_t b : c) v = (v << 8) | b;
    return static_cast<int64_t>(v);
}

}  // namespace pkcs7::der
