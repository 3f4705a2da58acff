// The PKCS #7 signed-data structures of an Authenticode signature and the
// certificate block written from them.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/report_line.hpp"
#include "pkcs7/der.hpp"
#include "pkcs7/pkcs7.hpp"
#include "platform/platform.hpp"

namespace pkcs7 {

namespace {

using der::Element;

// Content octets of the object identifiers we look for.
constexpr uint8_t kOidSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint8_t kOidSigningTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};

bool same(ByteSpan a, ByteSpan b) { return std::ranges::equal(a, b); }

template <typename T>
Result<T> failed(const std::string& why) {
    return Result<T>::fail(why);
}

// The next element, which must have the given class, tag and form.
Result<Element> expect(der::Reader& r, der::Class cls, uint32_t tag, bool constructed, const char* what) {
    Result<Element> e = r.next();
    if (!e) return e;
    // Class, tag number and primitive or constructed form must all match; what names the field in
    // the error.
    if (!e->is(cls, tag, constructed)) return Result<Element>::fail(std::string("asn1: ") + what + " has the wrong tag");
    return e;
}

// Consumes the next element when it has the given context-specific tag and
// is constructed; nothing when the optional field is absent.
std::optional<Element> optionalContext(der::Reader& r, uint32_t tag) {
    if (r.empty()) return std::nullopt;
    const Result<Element> e = r.peek();
    // A peek error is treated like absence here, not reported.
    if (!e || !e->is(der::kContextSpecific, tag, true)) return std::nullopt;
    // next repeats the read peek just made, so value() cannot meet an error here.
    return r.next().value();
}

Result<ByteSpan> objectIdentifier(der::Reader& r, const char* what) {
    const Result<Element> e = expect(r, der::kUniversal, der::kObjectIdentifier, false, what);
    if (!e) return failed<ByteSpan>(e.error());
    // The tag alone is not enough: content with an unfinished or oversized sub-identifier is
    // rejected.
    if (!der::validObjectIdentifier(e->content)) return failed<ByteSpan>(std::string("asn1: invalid ") + what);
    return e->content;
}

// The version integer, 1 when the structure starts with something else.
Result<int64_t> version(der::Reader& r) {
    if (r.empty()) return int64_t{1};
    const Result<Element> e = r.peek();
    // When the element is not an integer it is left for the next field, so the caller reads it
    // normally.
    if (!e || !e->is(der::kUniversal, der::kInteger, false)) return int64_t{1};
    r.next();
    return der::parseInt64(*e);
}

Result<algorithmIdentifier> algorithm(const Element& seq) {
    using R = Result<algorithmIdentifier>;
    if (!seq.is(der::kUniversal, der::kSequence, true)) return R::fail("asn1: algorithm identifier is not a sequence");
    der::Reader r(seq.content);
    algorithmIdentifier a;
    const Result<ByteSpan> oid = objectIdentifier(r, "algorithm");
    if (!oid) return R::fail(oid.error());
    a.Algorithm = *oid;
    // Parameters are optional; only the first element after the identifier is kept, and any after
    // it are ignored.
    if (!r.empty()) {
        const Result<Element> params = r.next();
        if (!params) return R::fail(params.error());
        a.Parameters = params->whole;
    }
    return a;
}

Result<algorithmIdentifier> algorithm(der::Reader& r) {
    const Result<Element> e = r.next();
    if (!e) return failed<algorithmIdentifier>(e.error());
    return algorithm(*e);
}

// Every element of content decoded by decode; one failure fails the list.
template <typename T, typename Decode>
Result<std::vector<T>> listOf(ByteSpan content, Decode decode) {
    // Items are collected in input order; on the first failure the partial vector is dropped.
    std::vector<T> out;
    der::Reader r(content);
    while (!r.empty()) {
        const Result<Element> e = r.next();
        if (!e) return failed<std::vector<T>>(e.error());
        Result<T> item = decode(*e);
        if (!item) return failed<std::vector<T>>(item.error());
        out.push_back(std::move(item.value()));
    }
    return out;
}

Result<attribute> decodeAttribute(const Element& seq) {
    using R = Result<attribute>;
    if (!seq.is(der::kUniversal, der::kSequence, true)) return R::fail("asn1: attribute is not a sequence");
    der::Reader r(seq.content);
    attribute a;
    const Result<ByteSpan> type = objectIdentifier(r, "attribute type");
    if (!type) return R::fail(type.error());
    a.Type = *type;
    // The values must be a constructed set; Value keeps its content so a later read can take the
    // first value from it.
    const Result<Element> values = expect(r, der::kUniversal, der::kSet, true, "attribute values");
    if (!values) return R::fail(values.error());
    a.Value = values->content;
    return a;
}

Result<std::vector<attribute>> optionalAttributes(der::Reader& r, uint32_t tag) {
    const std::optional<Element> e = optionalContext(r, tag);
    if (!e) return std::vector<attribute>{};
    return listOf<attribute>(e->content, decodeAttribute);
}

// Fields are read in fixed order: version, issuer and serial, digest algorithm, optional [0]
// attributes, encryption algorithm, encrypted digest, optional [1] attributes.
Result<signerInfo> decodeSignerInfo(const Element& seq) {
    using R = Result<signerInfo>;
    if (!seq.is(der::kUniversal, der::kSequence, true)) return R::fail("asn1: signer info is not a sequence");
    der::Reader r(seq.content);
    signerInfo s;
    const Result<int64_t> v = version(r);
    if (!v) return R::fail(v.error());
    s.Version = *v;

    const Result<Element> ias = expect(r, der::kUniversal, der::kSequence, true, "issuer and serial number");
    if (!ias) return R::fail(ias.error());
    der::Reader iasReader(ias->content);
    // Whatever element comes first is taken as the issuer name, without a tag check, and kept
    // whole.
    const Result<Element> issuer = iasReader.next();
    if (!issuer) return R::fail(issuer.error());
    s.IssuerAndSerialNumber.IssuerName = issuer->whole;
    const Result<Element> serial = expect(iasReader, der::kUniversal, der::kInteger, false, "serial number");
    if (!serial) return R::fail(serial.error());
    const ByteSpan sn = serial->content;
    // The same minimal-encoding rule as parseInt64 but with no size limit, so a 20-byte serial is
    // kept as raw content; 00 80 passes as 128, 00 7F fails.
    if (sn.empty() || (sn.size() > 1 && ((sn[0] == 0 && sn[1] < 0x80) || (sn[0] == 0xFF && sn[1] >= 0x80)))) {
        return R::fail("asn1: serial number not minimally-encoded");
    }
    s.IssuerAndSerialNumber.SerialNumber = sn;

    Result<algorithmIdentifier> digest = algorithm(r);
    if (!digest) return R::fail(digest.error());
    s.DigestAlgorithm = *digest;
    // Context tag 0 marks the authenticated attributes and tag 1 the unauthenticated ones; an
    // absent block gives an empty vector.
    Result<std::vector<attribute>> auth = optionalAttributes(r, 0);
    if (!auth) return R::fail(auth.error());
    s.AuthenticatedAttributes = std::move(auth.value());
    Result<algorithmIdentifier> encryption = algorithm(r);
    if (!encryption) return R::fail(encryption.error());
    s.DigestEncryptionAlgorithm = *encryption;
    const Result<Element> encrypted = expect(r, der::kUniversal, der::kOctetString, false, "encrypted digest");
    if (!encrypted) return R::fail(encrypted.error());
    s.EncryptedDigest = encrypted->content;
    Result<std::vector<attribute>> unauth = optionalAttributes(r, 1);
    if (!unauth) return R::fail(unauth.error());
    s.UnauthenticatedAttributes = std::move(unauth.value());
    return s;
}

// The ContentInfo inside a sequence element; elements after its fields are
// allowed, as in every structure here.
Result<contentInfo> contentInfoOf(const Element& seq) {
    using R = Result<contentInfo>;
    if (!seq.is(der::kUniversal, der::kSequence, true)) return R::fail("asn1: content info is not a sequence");
    der::Reader r(seq.content);
    contentInfo ci;
    const Result<ByteSpan> type = objectIdentifier(r, "content type");
    if (!type) return R::fail(type.error());
    ci.ContentType = *type;
    // Content holds the bytes inside the [0] wrapper, that is the encoded inner element, not the
    // wrapper itself.
    if (const std::optional<Element> wrapper = optionalContext(r, 0)) ci.Content = wrapper->content;
    return ci;
}

// Time fields of a UTCTime or GeneralizedTime, checked as a calendar date.
Result<AttributeTime> decodeTime(const Element& e) {
    using R = Result<AttributeTime>;
    const bool utc = e.is(der::kUniversal, der::kUtcTime, false);
    if (!utc && !e.is(der::kUniversal, der::kGeneralizedTime, false)) return R::fail("asn1: value is not a time");
    const std::string_view s(reinterpret_cast<const char*>(e.content.data()), e.content.size());
    size_t p = 0;
    bool ok = true;
    // On a bad or missing digit it clears ok and returns 0, leaving p at that character; parsing
    // goes on and the check after the zone rejects the time.
    const auto digits = [&](size_t n) {
        int v = 0;
        for (size_t i = 0; i < n; ++i, ++p) {
            if (p >= s.size() || s[p] < '0' || s[p] > '9') {
                ok = false;
                return 0;
            }
            v = v * 10 + (s[p] - '0');
        }
        return v;
    };
    int y = 0;
    if (utc) {
        y = digits(2);
        // Two-digit years below 50 add 2000 and the rest 1900, so 49 becomes 2049 and 50 becomes
        // 1950.
        y += y < 50 ? 2000 : 1900;
    } else {
        y = digits(4);
    }
    // The initializers run left to right, which matters because each call advances p.
    const int mo = digits(2), d = digits(2), h = digits(2), mi = digits(2);
    int sec = 0;
    int32_t nanos = 0;
    // UTCTime may leave out the seconds.
    if (!utc || (p < s.size() && s[p] >= '0' && s[p] <= '9')) sec = digits(2);
    if (!utc && p < s.size() && s[p] == '.') {
        ++p;
        int n = 0;
        for (; p < s.size() && s[p] >= '0' && s[p] <= '9'; ++p, ++n) {
            // Digits past the ninth are counted but not added, and more than nine fail the time
            // below.
            if (n < 9) nanos = nanos * 10 + (s[p] - '0');
        }
        if (n == 0 || n > 9) ok = false;
        // Pads to nanoseconds: .5 reads n = 1 and nanos = 5, then eight multiplications by 10 give
        // 500000000.
        for (; n < 9; ++n) nanos *= 10;
    }
    int offset = 0;
    if (p < s.size() && s[p] == 'Z') {
        ++p;
    } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        const int sign = s[p++] == '-' ? -1 : 1;
        const int oh = digits(2), om = digits(2);
        if (oh > 23 || om > 59) ok = false;
        // The offset is subtracted later: -0500 gives offset -18000, so five hours are added to
        // reach UTC.
        offset = sign * (oh * 3600 + om * 60);
    } else {
        ok = false;
    }
    if (!ok || p != s.size()) return R::fail("asn1: time does not decode");
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ymd.ok() rejects impossible calendar days such as month 13 or the 30th of February.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return R::fail("asn1: time is out of range");
    const int64_t days = sys_days{ymd}.time_since_epoch().count();
    return AttributeTime{days * 86400 + h * 3600 + mi * 60 + sec - offset, nanos};
}

}  // namespace

// Exactly one element must fill der; a single trailing byte fails the whole decode.
Result<contentInfo> decodeContentInfo(ByteSpan der) {
    using R = Result<contentInfo>;
    der::Reader r(der);
    const Result<Element> seq = r.next();
    if (!seq) return R::fail(seq.error());
    if (!r.empty()) return R::fail("asn1: trailing data after the content info");
    return contentInfoOf(*seq);
}

SignedDataDecode decodeSignedData(ByteSpan der) {
    SignedDataDecode out;
    signedData& sd = out.value;
    // Records the reason and hands back out, so every early return keeps the fields already set in
    // sd.
    const auto stop = [&out](const std::string& why) -> SignedDataDecode& {
        out.error = why;
        return out;
    };
    der::Reader outer(der);
    // Only the first element of der is read; bytes after the outer sequence are ignored.
    const Result<Element> seq = expect(outer, der::kUniversal, der::kSequence, true, "signed data");
    if (!seq) return stop(seq.error());
    der::Reader r(seq->content);

    const Result<int64_t> v = version(r);
    if (!v) return stop(v.error());
    sd.Version = *v;

    const Result<Element> digests = expect(r, der::kUniversal, der::kSet, true, "digest algorithms");
    if (!digests) return stop(digests.error());
    Result<std::vector<algorithmIdentifier>> algs =
        listOf<algorithmIdentifier>(digests->content, [](const Element& e) { return algorithm(e); });
    if (!algs) return stop(algs.error());
    sd.DigestAlgorithmIdentifiers = std::move(algs.value());

    // The content info is taken without a tag check here; contentInfoOf rejects anything but a
    // sequence.
    const Result<Element> inner = r.next();
    if (!inner) return stop(inner.error());
    const Result<contentInfo> ci = contentInfoOf(*inner);
    if (!ci) return stop(ci.error());
    sd.ContentInfo = *ci;

    // Certificates stay as the whole [0] element and are parsed later through
    // rawCertificates::Parse.
    if (const std::optional<Element> certs = optionalContext(r, 0)) sd.Certificates.Raw = certs->whole;
    if (const std::optional<Element> crls = optionalContext(r, 1)) {
        // Each CRL must be a constructed sequence and is kept whole; one that is not stops the
        // decode with CRLs left empty.
        Result<std::vector<ByteSpan>> list = listOf<ByteSpan>(crls->content, [](const Element& e) -> Result<ByteSpan> {
            if (!e.is(der::kUniversal, der::kSequence, true)) return failed<ByteSpan>("asn1: CRL is not a sequence");
            return e.whole;
        });
        if (!list) return stop(list.error());
        sd.CRLs = std::move(list.value());
    }

    // The signer infos are required; decoding ends here with an empty SignerInfos when the set is
    // missing or any entry fails.
    const Result<Element> signers = expect(r, der::kUniversal, der::kSet, true, "signer infos");
    if (!signers) return stop(signers.error());
    Result<std::vector<signerInfo>> infos = listOf<signerInfo>(signers->content, decodeSignerInfo);
    if (!infos) return stop(infos.error());
    sd.SignerInfos = std::move(infos.value());
    return out;
}

Result<std::monostate> unmarshalAttribute(const std::vector<attribute>& attrs, ByteSpan type, AttributeTime& out) {
    using R = Result<std::monostate>;
    // Only the first attribute of the given type is looked at, even when later ones share it.
    const auto it = std::ranges::find_if(attrs, [&](const attribute& a) { return same(a.Type, type); });
    if (it == attrs.end()) return R::fail("pkcs7: attribute type not in attributes");
    der::Reader r(it->Value);
    const Result<Element> value = r.next();
    if (!value) return R::fail(value.error());
    const Result<AttributeTime> t = decodeTime(*value);
    if (!t) return R::fail(t.error());
    // out is written only after the whole time has decoded.
    out = *t;
    return std::monostate{};
}

void pf2c(std::string& certReport, std::string_view msg) { certReport += base::reportLine(msg); }

Result<PKCS7> parseSignedData(ByteSpan der, std::string& certReport) {
    using R = Result<PKCS7>;
    // A field that fails to decode ends the decoding; the fields before it
    // still count.
    SignedDataDecode decoded = decodeSignedData(der);
    // Only the decoded fields are used from here; if decoding stopped before the signer infos, the
    // check below fails the call.
    signedData& sd = decoded.value;
    // Taken before any output, this clock time is what the block's SigningTime line shows.
    const platform::Time scanTime = platform::now();

    if (sd.SignerInfos.empty()) return R::fail("pkcs7: no signer infos");
    // A first signer with a signing time is not reported.
    AttributeTime signingTime;
    // The call succeeds only when the attribute is found and its first value decodes as a time; a
    // present but malformed signing time lets the block be written.
    if (unmarshalAttribute(sd.SignerInfos.front().AuthenticatedAttributes, kOidSigningTime, signingTime)) {
        return R::fail(fmt::format("Error SigningTime {}\n",
                                   platform::utcTimeText(platform::Time{signingTime.unixSeconds, signingTime.nanos})));
    }
    // A certificate that fails to parse ends the call before the block is started, so certReport
    // is untouched.
    Result<std::vector<Certificate>> certs = sd.Certificates.Parse();
    if (!certs) return R::fail(certs.error());

    certReport += "    \"Certificates\":{\n";
    pf2c(certReport, fmt::format("Certificate_Count: {}", certs->size()));
    pf2c(certReport, "SigningTime: " + platform::utcTimeText(scanTime));
    for (size_t i = 0; i < certs->size(); ++i) {
        const Certificate& c = (*certs)[i];
        certReport += fmt::format("    \"Certificate {}\":{{\n", i + 1);
        pf2c(certReport, "Subject: " + c.Subject);
        pf2c(certReport, "Issuer: " + c.Issuer);
        pf2c(certReport, "NotBefore: " + c.NotBefore);
        pf2c(certReport, "NotAfter: " + c.NotAfter);
        // Doubled braces are literal braces for fmt; the closing brace ends this certificate's
        // object, and a comma follows every entry but the last.
        certReport += fmt::format("    \"KeyUsage\":\" {}\"}}{}\n", c.KeyUsage, i + 1 < certs->size() ? "," : "");
    }
    certReport += "    },\n";

    // The signed content, for the record. Authenticode's is a sequence, which
    // is no octet string: the usual end of this call is that error.
    PKCS7 p7;
    // An absent [0] wrapper leaves p7.Content empty and the call still succeeds.
    if (!sd.ContentInfo.Content.empty()) {
        der::Reader r(sd.ContentInfo.Content);
        const Result<Element> content = r.next();
        if (!content) return R::fail(content.error());
        // A primitive element's content is copied as is, whatever its tag.
        if (!content->constructed) {
            p7.Content.assign(content->content.begin(), content->content.end());
        } else {
            // A constructed one must start with a primitive octet string, whose content becomes
            // p7.Content.
            der::Reader inner(content->content);
            const Result<Element> octets = expect(inner, der::kUniversal, der::kOctetString, false, "content");
            if (!octets) return R::fail(octets.error());
            p7.Content.assign(octets->content.begin(), octets->content.end());
        }
    }
    p7.Certificates = std::move(certs.value());
    // CRLs and signers are copied before sd is moved into raw; reading them after the move would
    // see moved-from vectors.
    p7.CRLs = sd.CRLs;
    p7.Signers = sd.SignerInfos;
    p7.raw = std::move(sd);
    return p7;
}

std::string Parse(ByteSpan data) {
    std::string certReport;
    if (data.empty()) return certReport;
    // Normalising first lets BER input such as indefinite lengths pass the strict DER reader; only
    // the first object is kept.
    const Result<Bytes> der = ber2der(data);
    if (!der) return certReport;
    const Result<contentInfo> ci = decodeContentInfo(*der);
    // ci->Content points into *der, which outlives the parseSignedData call below, so the spans it
    // decodes stay valid during that call.
    if (!ci || !same(ci->ContentType, kOidSignedData)) return certReport;
    // An error after the block was written leaves the block: the report is
    // whatever the call wrote.
    (void)parseSignedData(ci->Content, certReport);
    return certReport;
}

}  // namespace pkcs7
