// The certificate block from whole signatures: real ones from Debian's
// Secure Boot packages and ones made with openssl, checked against what
// openssl prints for them (make_pkcs7_fixtures.sh).
#include <gtest/gtest.h>

#include <chrono>

#include "pkcs7/pkcs7.hpp"
#include "pkcs7_fixture.hpp"

namespace {

using pkcs7_test::fixture;

std::string blockOf(const std::vector<uint8_t>& data) {
    return pkcs7_test::blockWithoutScanTime([&] { return pkcs7::Parse(data); });
}

// Microsoft's signature on shim carries no signing time: its block, with two
// certificates, the first without a key-usage extension.
TEST(Parse, RealSignatureWithoutSigningTime) {
    EXPECT_EQ(blockOf(fixture("shimx64-signature.der")),
              "    \"Certificates\":{\n"
              "    \"Certificate_Count\":\" 2\",\n"
              "    \"SigningTime\":\" SCAN\",\n"
              "    \"Certificate 1\":{\n"
              "    \"Subject\":\" CN=Microsoft Windows UEFI Driver Publisher,O=Microsoft Corporation,L=Redmond,"
              "ST=Washington,C=US\",\n"
              "    \"Issuer\":\" CN=Microsoft Corporation UEFI CA 2011,O=Microsoft Corporation,L=Redmond,"
              "ST=Washington,C=US\",\n"
              "    \"NotBefore\":\" 2026-03-12 19:35:19 +0000 UTC\",\n"
              "    \"NotAfter\":\" 2026-06-26 19:35:19 +0000 UTC\",\n"
              "    \"KeyUsage\":\" 0\"},\n"
              "    \"Certificate 2\":{\n"
              "    \"Subject\":\" CN=Microsoft Corporation UEFI CA 2011,O=Microsoft Corporation,L=Redmond,"
              "ST=Washington,C=US\",\n"
              "    \"Issuer\":\" CN=Microsoft Corporation Third Party Marketplace Root,O=Microsoft Corporation,"
              "L=Redmond,ST=Washington,C=US\",\n"
              "    \"NotBefore\":\" 2011-06-27 21:22:45 +0000 UTC\",\n"
              "    \"NotAfter\":\" 2026-06-27 21:32:45 +0000 UTC\",\n"
              "    \"KeyUsage\":\" 97\"}\n"
              "    },\n");
}

// Debian's signature on GRUB carries one: no block, although its
// certificate is there.
TEST(Parse, SigningTimeGivesNothing) {
    EXPECT_EQ(pkcs7::Parse(fixture("grubx64-signature.der")), "");
}

TEST(Parse, SignedDataOfPlainContent) {
    const std::vector<uint8_t> data = fixture("data-lone.p7");
    EXPECT_EQ(blockOf(data),
              "    \"Certificates\":{\n"
              "    \"Certificate_Count\":\" 1\",\n"
              "    \"SigningTime\":\" SCAN\",\n"
              "    \"Certificate 1\":{\n"
              "    \"Subject\":\" CN=Sorvane Lone Signer,O=Sorvane Fixture Works,C=US\",\n"
              "    \"Issuer\":\" CN=Sorvane Lone Signer,O=Sorvane Fixture Works,C=US\",\n"
              "    \"NotBefore\":\" 2024-01-01 00:00:00 +0000 UTC\",\n"
              "    \"NotAfter\":\" 2034-01-01 00:00:00 +0000 UTC\",\n"
              "    \"KeyUsage\":\" 1\"}\n"
              "    },\n");

    // Its content is an octet string, so the record comes out too.
    const auto der = pkcs7::ber2der(data);
    ASSERT_TRUE(der.ok());
    const auto ci = pkcs7::decodeContentInfo(*der);
    ASSERT_TRUE(ci.ok()) << ci.error();
    std::string report;
    const auto p7 = pkcs7::parseSignedData(ci->Content, report);
    ASSERT_TRUE(p7.ok()) << p7.error();
    EXPECT_EQ(std::string(p7->Content.begin(), p7->Content.end()), "Sorvane signed content");
    EXPECT_EQ(p7->Certificates.size(), 1u);
    EXPECT_EQ(p7->Signers.size(), 1u);
    EXPECT_TRUE(p7->Signers[0].AuthenticatedAttributes.empty());
}

// Streamed signed data is BER: indefinite lengths everywhere and the content
// as a constructed octet string. Normalised, it gives the same block and
// content as its DER twin.
TEST(Parse, StreamedBerSignedData) {
    const std::vector<uint8_t> ber = fixture("data-lone-ber.p7");
    ASSERT_GE(ber.size(), 2u);
    ASSERT_EQ(ber[1], 0x80);  // indefinite
    EXPECT_EQ(blockOf(ber), blockOf(fixture("data-lone.p7")));

    const auto der = pkcs7::ber2der(ber);
    ASSERT_TRUE(der.ok()) << der.error();
    const auto ci = pkcs7::decodeContentInfo(*der);
    ASSERT_TRUE(ci.ok()) << ci.error();
    std::string report;
    const auto p7 = pkcs7::parseSignedData(ci->Content, report);
    ASSERT_TRUE(p7.ok()) << p7.error();
    EXPECT_EQ(std::string(p7->Content.begin(), p7->Content.end()), "Sorvane signed content");
}

TEST(Parse, SignedDataWithoutCertificates) {
    EXPECT_EQ(blockOf(fixture("data-nocerts.p7")),
              "    \"Certificates\":{\n"
              "    \"Certificate_Count\":\" 0\",\n"
              "    \"SigningTime\":\" SCAN\",\n"
              "    },\n");
}

// Authenticode's signed content is a sequence, not an octet string: the
// call fails after writing the block, and the block stays.
TEST(Parse, AuthenticodeContentFailsAfterTheBlock) {
    const std::vector<uint8_t> data = fixture("shimx64-signature.der");
    const auto der = pkcs7::ber2der(data);  // the decoded fields point into it
    ASSERT_TRUE(der.ok());
    const auto ci = pkcs7::decodeContentInfo(*der);
    ASSERT_TRUE(ci.ok());
    std::string report;
    EXPECT_FALSE(pkcs7::parseSignedData(ci->Content, report).ok());
    EXPECT_NE(report.find("\"Certificate_Count\":\" 2\""), std::string::npos);
}

TEST(Parse, SigningTimeAttribute) {
    const auto der = pkcs7::ber2der(fixture("grubx64-signature.der"));
    const auto ci = pkcs7::decodeContentInfo(*der);
    ASSERT_TRUE(ci.ok());
    const pkcs7::SignedDataDecode sd = pkcs7::decodeSignedData(ci->Content);
    EXPECT_EQ(sd.error, "");
    ASSERT_EQ(sd.value.SignerInfos.size(), 1u);
    const uint8_t signingTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
    pkcs7::AttributeTime t;
    ASSERT_TRUE(pkcs7::unmarshalAttribute(sd.value.SignerInfos[0].AuthenticatedAttributes, signingTime, t).ok());
    // openssl asn1parse: UTCTIME 260504041839Z.
    EXPECT_EQ(t.unixSeconds, 1777868319);

    std::string report;
    const auto r = pkcs7::parseSignedData(ci->Content, report);
    EXPECT_EQ(r.error(), "Error SigningTime 2026-05-04 04:18:39 +0000 UTC\n");
    EXPECT_EQ(report, "");

    const uint8_t other[] = {0x2A, 0x03};
    EXPECT_EQ(pkcs7::unmarshalAttribute(sd.value.SignerInfos[0].AuthenticatedAttributes, other, t).error(),
              "pkcs7: attribute type not in attributes");
}

// Attribute values of the signing-time type that are no time do not stop
// the block.
TEST(Parse, SigningTimeValueForms) {
    const uint8_t type[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
    struct Case {
        std::vector<uint8_t> value;
        bool time;
    };
    const auto text = [](uint8_t tag, const std::string& s) {
        std::vector<uint8_t> v;
        v.push_back(tag);
        v.push_back(static_cast<uint8_t>(s.size()));
        for (const char c : s) v.push_back(static_cast<uint8_t>(c));
        return v;
    };
    const Case cases[] = {
        {text(0x17, "260504041839Z"), true},
        {text(0x17, "2605040418Z"), true},  // without seconds
        {text(0x17, "260504041839+0130"), true},
        {text(0x18, "20260504041839Z"), true},
        {text(0x18, "20260504041839.25Z"), true},
        {text(0x17, "261304041839Z"), false},  // month 13
        {text(0x17, "260230041839Z"), false},  // 30 February
        {text(0x17, "260504041839"), false},   // no zone
        {text(0x17, "26050404183Z"), false},
        {text(0x13, "260504041839Z"), false},  // a PrintableString
        {{0x02, 0x01, 0x05}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value.begin(), c.value.end()));
        const std::vector<pkcs7::attribute> attrs{{type, c.value}};
        pkcs7::AttributeTime t;
        EXPECT_EQ(pkcs7::unmarshalAttribute(attrs, type, t).ok(), c.time);
    }
}

// Cut and damaged signatures give the empty text and never crash; a cut
// shorter than the signature ends inside an object.
TEST(Parse, TruncatedAndCorruptedSignatures) {
    const std::vector<uint8_t> sig = fixture("shimx64-signature.der");
    for (size_t n = 0; n < sig.size(); n += 97) {
        EXPECT_EQ(pkcs7::Parse(std::vector<uint8_t>(sig.begin(), sig.begin() + n)), "") << n;
    }
    // Trailing bytes after the signature are ignored by the normaliser.
    std::vector<uint8_t> padded = sig;
    padded.insert(padded.end(), 8, 0);
    EXPECT_NE(pkcs7::Parse(padded), "");

    // Every byte flipped in turn, over the outer structure and the start of
    // the certificates: any result but a crash, and every result is either
    // empty or a whole block.
    for (size_t i = 0; i < 600 && i < sig.size(); ++i) {
        std::vector<uint8_t> bad = sig;
        bad[i] ^= 0xFF;
        const std::string block = pkcs7::Parse(bad);
        if (!block.empty()) {
            EXPECT_EQ(block.rfind("    \"Certificates\":{\n", 0), 0u) << i;
            EXPECT_EQ(block.substr(block.size() - 7), "    },\n") << i;
        }
    }
    EXPECT_EQ(pkcs7::Parse(std::vector<uint8_t>(4096, 0)), "");
}

TEST(Parse, ContentInfoMustFillTheNormalisedObject) {
    // A ContentInfo of another content type, and one with trailing bytes
    // inside the normalised object (not possible after ber2der's single
    // object, so checked on the decoder).
    const std::vector<uint8_t> data = {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    EXPECT_TRUE(pkcs7::decodeContentInfo(data).ok());
    EXPECT_EQ(pkcs7::Parse(data), "");
    std::vector<uint8_t> trailing = data;
    trailing.push_back(0);
    EXPECT_FALSE(pkcs7::decodeContentInfo(trailing).ok());
}

TEST(Parse, ReportLineAppendsLikeTheEngines) {
    std::string report = "x";
    pkcs7::pf2c(report, "Key: a: b");
    EXPECT_EQ(report, "x    \"Key\":\" a: b\",\n");
}

}  // namespace
