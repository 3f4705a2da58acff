// Certificates made for the purpose (make_pkcs7_fixtures.sh): the texts
// expected here are what openssl prints for them, in the report's forms.
#include <gtest/gtest.h>

#include "pkcs7/pkcs7.hpp"
#include "pkcs7_fixture.hpp"

namespace {

using pkcs7_test::fixture;

pkcs7::Certificate only(const std::vector<uint8_t>& der) {
    const auto certs = pkcs7::parseCertificates(der);
    if (!certs.ok()) {
        ADD_FAILURE() << certs.error();
        return {};
    }
    EXPECT_EQ(certs->size(), 1u);
    return certs->empty() ? pkcs7::Certificate{} : certs->front();
}

// The subject lists ST, SERIALNUMBER, C, STREET, CN, O, L, an attribute of
// another type, POSTALCODE, a second CN and SERIALNUMBER, another attribute
// and OU, in that order.
TEST(CertificateText, DistinguishedNameOrderEscapesAndOtherAttributes) {
    const pkcs7::Certificate c = only(fixture("names.der"));
    const std::string name =
        "SERIALNUMBER=12345,"
        "CN=\\ Spaced CN\\ ,"
        "OU=Unit=B,"
        "O=Acme \\<\\\"Q\\\"\\> \\\\ \\+ Co,"
        "POSTALCODE=8001,"
        "STREET=1 Main St\\; Rear,"
        "L=Z\xC3\xBCrich,"
        "ST=Z\xC3\xBCrich,"
        "C=CH,"
        // title "Señor" is no PrintableString: a UTF8String; description
        // "Plain words" (a UTF8String in the certificate) is.
        "2.5.4.12=#0c065365c3b16f72,"
        "2.5.4.13=#130b506c61696e20776f726473";
    EXPECT_EQ(c.Subject, name);
    EXPECT_EQ(c.Issuer, name);
}

// C, OU, CN, OU, O, title, emailAddress: the units joined in their order,
// the other attributes last in reverse order, the e-mail address (an
// IA5String holding "@") written as a UTF8String.
TEST(CertificateText, SeveralUnitsJoinedAndOthersInReverseOrder) {
    EXPECT_EQ(only(fixture("units.der")).Subject,
              "CN=Signer,OU=Unit A+OU=Unit B,O=Sorvane Fixture Works,C=US,"
              "1.2.840.113549.1.9.1=#0c137369676e6572406578616d706c652e74657374,"
              "2.5.4.12=#13054368696566");
}

// A line feed in a name would start a report line of its own, one that the
// row builder reads as a key of the engine's.
TEST(CertificateText, ControlCharactersAreEscaped) {
    EXPECT_EQ(only(fixture("ctrl.der")).Subject, "CN=Forged\\0a    SHA256: 00,O=Tab\\09here");
}

TEST(CertificateText, TimesAcrossTheUtcTimeWindowAndGeneralizedTime) {
    const pkcs7::Certificate names = only(fixture("names.der"));
    EXPECT_EQ(names.NotBefore, "1999-12-31 23:59:59 +0000 UTC");  // UTCTime 99
    EXPECT_EQ(names.NotAfter, "2049-12-31 23:59:59 +0000 UTC");   // UTCTime 49
    const pkcs7::Certificate late = only(fixture("late.der"));
    EXPECT_EQ(late.NotBefore, "2049-12-31 23:59:59 +0000 UTC");
    EXPECT_EQ(late.NotAfter, "2050-01-01 00:00:00 +0000 UTC");  // GeneralizedTime
    EXPECT_EQ(late.Subject, "CN=Late Certificate");
}

TEST(CertificateText, KeyUsageIsTheSumOfItsBits) {
    EXPECT_EQ(only(fixture("names.der")).KeyUsage, 1u + 16u + 256u);  // including decipherOnly, bit 8
    EXPECT_EQ(only(fixture("root.der")).KeyUsage, 32u + 64u);
    EXPECT_EQ(only(fixture("late.der")).KeyUsage, 0u);  // no extension
}

TEST(CertificateText, RunOfCertificatesAndItsFailures) {
    std::vector<uint8_t> two = fixture("root.der");
    const std::vector<uint8_t> late = fixture("late.der");
    two.insert(two.end(), late.begin(), late.end());
    const auto both = pkcs7::parseCertificates(two);
    ASSERT_TRUE(both.ok()) << both.error();
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ((*both)[0].Subject, "CN=Sorvane Test Root,O=Sorvane Test Authority,C=US");
    EXPECT_EQ((*both)[1].Subject, "CN=Late Certificate");

    // One bad certificate fails the whole run: a cut second one, junk after
    // the first, a cut first one.
    EXPECT_FALSE(pkcs7::parseCertificates(std::vector<uint8_t>(two.begin(), two.end() - 1)).ok());
    std::vector<uint8_t> junk = fixture("root.der");
    junk.insert(junk.end(), {0x30, 0x03, 0x02, 0x01, 0x05});
    EXPECT_FALSE(pkcs7::parseCertificates(junk).ok());
    EXPECT_FALSE(pkcs7::parseCertificates(std::vector<uint8_t>(late.begin(), late.begin() + 100)).ok());
    EXPECT_TRUE(pkcs7::parseCertificates({}).ok());
}

}  // namespace
