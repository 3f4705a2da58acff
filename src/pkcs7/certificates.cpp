// Certificates of the signed data, parsed by OpenSSL and written in the text
// forms of the certificate block.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/hex.hpp"
#include "pkcs7/der.hpp"
#include "pkcs7/pkcs7.hpp"
#include "platform/platform.hpp"

namespace pkcs7 {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;

using TextResult = Result<std::string>;

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t len = platform::utf8SequenceLength(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// The attribute value as text, or nothing when its type holds no text.
std::optional<std::string> valueText(const ASN1_STRING* v) {
    const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(v));
    const std::string raw(data, static_cast<size_t>(ASN1_STRING_length(v)));
    switch (ASN1_STRING_type(v)) {
        case V_ASN1_UTF8STRING:
            if (!validUtf8(raw)) return std::nullopt;
            return raw;
        // One byte per character; T61 bytes are taken as they stand.
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_NUMERICSTRING:
        case V_ASN1_T61STRING:
        case V_ASN1_VISIBLESTRING:
            return raw;
        case V_ASN1_BMPSTRING:
        case V_ASN1_UNIVERSALSTRING: {
            unsigned char* utf8 = nullptr;
            const int n = ASN1_STRING_to_UTF8(&utf8, v);
            if (n < 0) {
                ERR_clear_error();
                return std::nullopt;
            }
            std::string out(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
            OPENSSL_free(utf8);
            if (!validUtf8(out)) return std::nullopt;
            return out;
        }
        default:
            return std::nullopt;
    }
}

// The characters a PrintableString may hold.
bool printable(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
}

// The value's DER as the certificate holds it: the second element of the
// entry's own encoding.
Result<Bytes> entryValueDer(const X509_NAME_ENTRY* entry) {
    unsigned char* buf = nullptr;
    const int n = i2d_X509_NAME_ENTRY(entry, &buf);
    if (n <= 0) {
        ERR_clear_error();
        return Result<Bytes>::fail("cannot encode a name attribute");
    }
    const Bytes encoded(buf, buf + n);
    OPENSSL_free(buf);
    der::Reader outer(encoded);
    const auto seq = outer.next();
    if (!seq) return Result<Bytes>::fail(seq.error());
    der::Reader inner(seq->content);
    if (const auto type = inner.next(); !type) return Result<Bytes>::fail(type.error());
    const auto value = inner.next();
    if (!value) return Result<Bytes>::fail(value.error());
    return Bytes(value->whole.begin(), value->whole.end());
}

// An attribute outside the named types: the dotted identifier and the hex of
// the value's DER. Text is encoded afresh as a PrintableString when every
// character allows it, else as a UTF8String; a value that holds no text keeps
// the encoding the certificate gives it.
TextResult otherAttribute(const X509_NAME_ENTRY* entry) {
    const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(entry);
    const int len = OBJ_obj2txt(nullptr, 0, obj, 1);
    if (len <= 0) return TextResult::fail("cannot write a name attribute's type");
    std::string oid(static_cast<size_t>(len) + 1, '\0');
    OBJ_obj2txt(oid.data(), len + 1, obj, 1);
    oid.resize(static_cast<size_t>(len));

    Bytes valueDer;
    const std::optional<std::string> text = valueText(X509_NAME_ENTRY_get_data(entry));
    if (text && validUtf8(*text)) {
        const bool allPrintable = std::all_of(text->begin(), text->end(), printable);
        valueDer.push_back(allPrintable ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING);
        encodeLength(valueDer, text->size());
        valueDer.insert(valueDer.end(), text->begin(), text->end());
    } else {
        Result<Bytes> original = entryValueDer(entry);
        if (!original) return TextResult::fail(original.error());
        valueDer = std::move(original.value());
    }
    return oid + "=#" + base::lowerHex(valueDer);
}

// A certificate's text must not start a line of its own in the report,
// where it would pose as a key of the engine: control characters are
// written as a backslash and two hex digits, as RFC 4514 allows for any
// character. Nor may it make a viewer show the report otherwise than it
// stands: beyond ASCII, what a name would have escaped (a line separator,
// a change of writing direction, a byte of no character) is escaped as in
// a name.
std::string escapeValue(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t k = 0; k < v.size(); ++k) {
        const char c = v[k];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const size_t len = std::max<size_t>(platform::utf8SequenceLength(v, k), 1);
            out += platform::escapeName(v.substr(k, len));
            k += len - 1;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += fmt::format("\\{:02x}", static_cast<unsigned char>(c));
            continue;
        }
        bool escape = false;
        switch (c) {
            case ',': case '+': case '"': case '\\': case '<': case '>': case ';':
                escape = true;
                break;
            case ' ':
                escape = k == 0 || k == v.size() - 1;
                break;
            case '#':
                escape = k == 0;
                break;
            default:
                break;
        }
        if (escape) out += '\\';
        out += c;
    }
    return out;
}

struct NamedType {
    const char* shortName;
    int nid;
    bool lastValueOnly;
};

// The order in which the named types are written.
constexpr NamedType kNamedTypes[] = {
    {"SERIALNUMBER", NID_serialNumber, true},
    {"CN", NID_commonName, true},
    {"OU", NID_organizationalUnitName, false},
    {"O", NID_organizationName, false},
    {"POSTALCODE", NID_postalCode, false},
    {"STREET", NID_streetAddress, false},
    {"L", NID_localityName, false},
    {"ST", NID_stateOrProvinceName, false},
    {"C", NID_countryName, false},
};
constexpr size_t kNamedCount = std::size(kNamedTypes);

TextResult nameText(const X509_NAME* name) {
    std::vector<std::string> values[kNamedCount];
    std::vector<std::string> others;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        size_t t = 0;
        while (t < kNamedCount && kNamedTypes[t].nid != nid) ++t;
        if (t == kNamedCount) {
            TextResult other = otherAttribute(entry);
            if (!other) return other;
            others.push_back(std::move(other.value()));
            continue;
        }
        std::optional<std::string> text = valueText(X509_NAME_ENTRY_get_data(entry));
        if (!text) return TextResult::fail(std::string("a ") + kNamedTypes[t].shortName + " value is not text");
        values[t].push_back(std::move(*text));
    }

    std::string out;
    const auto add = [&out](const std::string& element) {
        if (!out.empty()) out += ',';
        out += element;
    };
    for (size_t t = 0; t < kNamedCount; ++t) {
        const NamedType& type = kNamedTypes[t];
        if (values[t].empty()) continue;
        if (type.lastValueOnly) {
            // An empty last value leaves the type out.
            if (values[t].back().empty()) continue;
            add(std::string(type.shortName) + "=" + escapeValue(values[t].back()));
            continue;
        }
        std::string element;
        for (const std::string& v : values[t]) {
            if (!element.empty()) element += '+';
            element += std::string(type.shortName) + "=" + escapeValue(v);
        }
        add(element);
    }
    for (auto it = others.rbegin(); it != others.rend(); ++it) add(*it);
    return out;
}

TextResult timeText(const ASN1_TIME* t) {
    struct tm tm {};
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
        ERR_clear_error();
        return TextResult::fail("certificate time does not decode");
    }
    using namespace std::chrono;
    const year_month_day ymd{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                             day{static_cast<unsigned>(tm.tm_mday)}};
    if (!ymd.ok()) return TextResult::fail("certificate time is not a date");
    const int64_t secs = duration_cast<seconds>(sys_days{ymd}.time_since_epoch()).count() + tm.tm_hour * 3600LL +
                         tm.tm_min * 60LL + tm.tm_sec;
    return platform::utcTimeText(platform::Time{secs, 0});
}

// Key-usage bits 0 to 8, bit i as 2^i; 0 without the extension.
Result<uint32_t> keyUsage(X509* x) {
    int critical = 0;
    BitStringPtr bits(static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_key_usage, &critical, nullptr)));
    if (!bits) {
        ERR_clear_error();
        // -1: no such extension. Otherwise it was there twice or did not decode.
        if (critical == -1) return uint32_t{0};
        return Result<uint32_t>::fail("key usage does not decode");
    }
    uint32_t usage = 0;
    for (int i = 0; i < 9; ++i) {
        if (ASN1_BIT_STRING_get_bit(bits.get(), i)) usage |= 1U << i;
    }
    return usage;
}

Result<Certificate> describe(X509* x) {
    using R = Result<Certificate>;
    Certificate c;
    TextResult subject = nameText(X509_get_subject_name(x));
    if (!subject) return R::fail(subject.error());
    TextResult issuer = nameText(X509_get_issuer_name(x));
    if (!issuer) return R::fail(issuer.error());
    TextResult notBefore = timeText(X509_get0_notBefore(x));
    if (!notBefore) return R::fail(notBefore.error());
    TextResult notAfter = timeText(X509_get0_notAfter(x));
    if (!notAfter) return R::fail(notAfter.error());
    const Result<uint32_t> usage = keyUsage(x);
    if (!usage) return R::fail(usage.error());
    c.Subject = std::move(subject.value());
    c.Issuer = std::move(issuer.value());
    c.NotBefore = std::move(notBefore.value());
    c.NotAfter = std::move(notAfter.value());
    c.KeyUsage = *usage;
    return c;
}

}  // namespace

Result<std::vector<Certificate>> parseCertificates(ByteSpan der) {
    using R = Result<std::vector<Certificate>>;
    std::vector<Certificate> out;
    const unsigned char* p = der.data();
    const unsigned char* const end = der.data() + der.size();
    while (p < end) {
        X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(end - p)));
        if (!x) {
            ERR_clear_error();
            return R::fail("x509: malformed certificate");
        }
        Result<Certificate> c = describe(x.get());
        if (!c) return R::fail("x509: " + c.error());
        out.push_back(std::move(c.value()));
    }
    return out;
}

Result<std::vector<Certificate>> rawCertificates::Parse() const {
    using R = Result<std::vector<Certificate>>;
    if (Raw.empty()) return std::vector<Certificate>{};
    der::Reader r(Raw);
    const auto wrapper = r.next();
    if (!wrapper) return R::fail(wrapper.error());
    return parseCertificates(wrapper->content);
}

}  // namespace pkcs7
