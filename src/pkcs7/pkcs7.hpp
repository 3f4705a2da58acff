// Authenticode signatures: the BER to DER normaliser, a DER reader of the
// PKCS #7 signed-data structures, and the certificate block of the engine's
// report.
//
// Every failure on the way is a returned error; nothing here throws on bad
// input, and the work stays linear in the size of the blob (limits.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.hpp"

namespace pkcs7 {

using base::Result;
using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

// ---- BER to DER ----

// One object of a read BER tree. Tag bytes and primitive contents point into
// the input, which outlives the tree.
class asn1Object {
public:
    virtual ~asn1Object() = default;
    // Appends the object with every length in definite, minimal form.
    virtual void EncodeTo(Bytes& out) const = 0;
    // The number of bytes EncodeTo appends.
    uint64_t encodedSize() const { return encodedSize_; }

protected:
    uint64_t encodedSize_ = 0;
};

class asn1Primitive final : public asn1Object {
public:
    asn1Primitive(ByteSpan tagBytes, uint32_t length, ByteSpan content);
    void EncodeTo(Bytes& out) const override;

    ByteSpan tagBytes;
    uint32_t length;  // as read
    ByteSpan content;
};

class asn1Structured final : public asn1Object {
public:
    asn1Structured(ByteSpan tagBytes, std::vector<std::unique_ptr<asn1Object>> content);
    void EncodeTo(Bytes& out) const override;

    ByteSpan tagBytes;
    std::vector<std::unique_ptr<asn1Object>> content;

private:
    uint64_t contentSize_ = 0;
};

struct ReadObject {
    std::unique_ptr<asn1Object> object;
    size_t next = 0;  // offset after the object
};

// Reads the first object of input into a tree and writes it back out with
// definite, minimal lengths; bytes after that object are ignored.
Result<Bytes> ber2der(ByteSpan input);
// Reads one object whose first identifier byte is at offset.
Result<ReadObject> readObject(ByteSpan input, size_t offset);
// True when the two bytes at offset are both 0.
Result<bool> isIndefiniteTermination(ByteSpan input, size_t offset);

void encodeLength(Bytes& out, uint64_t length);
void marshalLongLength(Bytes& out, uint64_t length);
int lengthLength(uint64_t length);

// ---- PKCS #7 signed data ----

struct algorithmIdentifier {
    ByteSpan Algorithm;   // content octets of the object identifier
    ByteSpan Parameters;  // the whole parameters element; empty when absent
};

struct contentInfo {
    ByteSpan ContentType;  // content octets of the object identifier
    ByteSpan Content;      // what the [0] wrapper holds; empty when absent
};

struct issuerAndSerial {
    ByteSpan IssuerName;    // the whole encoded name
    ByteSpan SerialNumber;  // content octets of the integer
};

struct attribute {
    ByteSpan Type;   // content octets of the object identifier
    ByteSpan Value;  // content octets of the set of values
};

// A certificate in the text forms of the report.
struct Certificate {
    std::string Subject;
    std::string Issuer;
    std::string NotBefore;
    std::string NotAfter;
    uint32_t KeyUsage = 0;  // bit i for key-usage bit i, 0 to 8
};

struct rawCertificates {
    ByteSpan Raw;  // the whole [0] element; empty when absent
    // The certificates of the set, in order; one that fails to parse fails
    // the set. An empty Raw gives none.
    Result<std::vector<Certificate>> Parse() const;
};

struct signerInfo {
    int64_t Version = 1;
    issuerAndSerial IssuerAndSerialNumber;
    algorithmIdentifier DigestAlgorithm;
    std::vector<attribute> AuthenticatedAttributes;
    algorithmIdentifier DigestEncryptionAlgorithm;
    ByteSpan EncryptedDigest;
    std::vector<attribute> UnauthenticatedAttributes;
};

struct signedData {
    int64_t Version = 1;
    std::vector<algorithmIdentifier> DigestAlgorithmIdentifiers;
    contentInfo ContentInfo;
    rawCertificates Certificates;
    std::vector<ByteSpan> CRLs;  // each revocation list as a whole element
    std::vector<signerInfo> SignerInfos;
};

// The outcome of a successful parseSignedData. Spans point into the bytes
// that were parsed.
struct PKCS7 {
    Bytes Content;
    std::vector<Certificate> Certificates;
    std::vector<ByteSpan> CRLs;
    std::vector<signerInfo> Signers;
    signedData raw;
};

// Decodes one ContentInfo that must fill der exactly.
Result<contentInfo> decodeContentInfo(ByteSpan der);
// Decodes a SignedData field by field and keeps every field decoded before a
// failure: the error says where decoding stopped, the value holds the rest.
struct SignedDataDecode {
    signedData value;
    std::string error;  // empty when every field decoded
};
SignedDataDecode decodeSignedData(ByteSpan der);

// A UTCTime or GeneralizedTime attribute value, in UTC.
struct AttributeTime {
    int64_t unixSeconds = 0;
    int32_t nanos = 0;
};
// Decodes the first value of the first attribute of the given type into
// out; bytes after that value are ignored.
Result<std::monostate> unmarshalAttribute(const std::vector<attribute>& attrs, ByteSpan type, AttributeTime& out);

// Certificates as one DER certificate after another.
Result<std::vector<Certificate>> parseCertificates(ByteSpan der);

// Appends the report line of msg to certReport.
void pf2c(std::string& certReport, std::string_view msg);

// Writes the certificate block into certReport, then takes the signed
// content out. An error after the block was written leaves the block.
Result<PKCS7> parseSignedData(ByteSpan der, std::string& certReport);

// The certificate block of an Authenticode certificate-table entry, or an
// empty text when anything fails or the first signer carries a signing time.
std::string Parse(ByteSpan data);

}  // namespace pkcs7
