// The certificate table of signed PE fixtures (make_pkcs7_fixtures.sh) and
// the certificate step's reading of the report.
#include <gtest/gtest.h>

#include <chrono>

#include "pkcs7/pkcs7_fixture.hpp"
#include "xk/certificates.hpp"
#include "xk/pe_fixture.hpp"

namespace {

using pkcs7_test::fixture;

std::string blockOf(const std::vector<uint8_t>& file) {
    return pkcs7_test::blockWithoutScanTime([&] { return xk::getCertificates(file); });
}

// A signed fixture with its header offsets, for patching the table entry.
struct SignedPe : pe_test::PeBytes {
    explicit SignedPe(const std::string& name) : PeBytes("../pkcs7/" + name) {}
    size_t certificateEntry() const {
        const bool pe32 = u16(optionalHeader()) == 0x10B;
        return optionalHeader() + (pe32 ? 96 : 112) + 4 * 8;
    }
};

const char* const kRootLines =
    "    \"Subject\":\" CN=Sorvane Test Root,O=Sorvane Test Authority,C=US\",\n"
    "    \"Issuer\":\" CN=Sorvane Test Root,O=Sorvane Test Authority,C=US\",\n"
    "    \"NotBefore\":\" 2024-01-01 00:00:00 +0000 UTC\",\n"
    "    \"NotAfter\":\" 2044-01-01 00:00:00 +0000 UTC\",\n"
    "    \"KeyUsage\":\" 96\"},\n";

TEST(Certificates, ChainOfTwo) {
    EXPECT_EQ(blockOf(fixture("signed-chain.exe")),
              std::string("    \"Certificates\":{\n"
                          "    \"Certificate_Count\":\" 2\",\n"
                          "    \"SigningTime\":\" SCAN\",\n"
                          "    \"Certificate 1\":{\n") +
                  kRootLines +
                  "    \"Certificate 2\":{\n"
                  "    \"Subject\":\" CN=Sorvane Code Signer,O=Sorvane Fixture Works,C=US\",\n"
                  "    \"Issuer\":\" CN=Sorvane Test Root,O=Sorvane Test Authority,C=US\",\n"
                  "    \"NotBefore\":\" 2024-01-02 03:04:05 +0000 UTC\",\n"
                  "    \"NotAfter\":\" 2034-01-02 03:04:05 +0000 UTC\",\n"
                  "    \"KeyUsage\":\" 1\"}\n"
                  "    },\n");
}

TEST(Certificates, LoneLeafAndUnits) {
    EXPECT_EQ(blockOf(fixture("signed-lone.exe")),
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
    const std::string units =
        "CN=Signer,OU=Unit A+OU=Unit B,O=Sorvane Fixture Works,C=US,"
        "1.2.840.113549.1.9.1=#0c137369676e6572406578616d706c652e74657374,2.5.4.12=#13054368696566";
    EXPECT_EQ(blockOf(fixture("signed-units.exe")),
              "    \"Certificates\":{\n"
              "    \"Certificate_Count\":\" 1\",\n"
              "    \"SigningTime\":\" SCAN\",\n"
              "    \"Certificate 1\":{\n"
              "    \"Subject\":\" " + units + "\",\n"
              "    \"Issuer\":\" " + units + "\",\n"
              "    \"NotBefore\":\" 2024-01-01 00:00:00 +0000 UTC\",\n"
              "    \"NotAfter\":\" 2034-01-01 00:00:00 +0000 UTC\",\n"
              "    \"KeyUsage\":\" 1\"}\n"
              "    },\n");
}

// A change of writing direction, a line separator and a next-line control
// in the names are escaped as in a file name, so that a viewer shows the
// report as it stands.
TEST(Certificates, NamesThatAViewerWouldShowOtherwise) {
    const std::string name = "CN=Sorvane \\xE2\\x80\\xAEexe.txt\\xC2\\x85Signer,O=Sorvane\\xE2\\x80\\xA8Works,C=US";
    EXPECT_EQ(blockOf(fixture("signed-bidi.exe")),
              "    \"Certificates\":{\n"
              "    \"Certificate_Count\":\" 1\",\n"
              "    \"SigningTime\":\" SCAN\",\n"
              "    \"Certificate 1\":{\n"
              "    \"Subject\":\" " + name + "\",\n"
              "    \"Issuer\":\" " + name + "\",\n"
              "    \"NotBefore\":\" 2024-01-01 00:00:00 +0000 UTC\",\n"
              "    \"NotAfter\":\" 2034-01-01 00:00:00 +0000 UTC\",\n"
              "    \"KeyUsage\":\" 1\"}\n"
              "    },\n");
}

TEST(Certificates, SigningTimeGivesNothing) {
    EXPECT_EQ(xk::getCertificates(fixture("signed-chain-signing-time.exe")), "");
}

TEST(Certificates, NoTable) {
    const std::string none = "    \"Certificates\":\" None found.\",\n";
    ASSERT_EQ(none.size(), 35u);
    EXPECT_EQ(xk::getCertificates(pe_test::readBytes(pe_test::fixturePath("pe32-ordinal-only.exe"))), none);
    EXPECT_EQ(xk::getCertificates(pe_test::readBytes(pe_test::fixturePath("pe64-few-keys.exe"))), none);

    // Either field 0 is no table.
    SignedPe zeroAddress("signed-chain.exe");
    zeroAddress.set32(zeroAddress.certificateEntry(), 0);
    EXPECT_EQ(xk::getCertificates(zeroAddress.b), none);
    SignedPe zeroSize("signed-chain.exe");
    zeroSize.set32(zeroSize.certificateEntry() + 4, 0);
    EXPECT_EQ(xk::getCertificates(zeroSize.b), none);

    // A data directory of four entries, and no optional header at all.
    const std::vector<uint8_t> file = fixture("signed-chain.exe");
    auto image = pe::parse(file);
    ASSERT_TRUE(image.ok());
    image.value().directories.resize(4);
    EXPECT_EQ(xk::getCertificates(*image, file), none);
    image.value().optional = pe::OptionalHeaderKind::None;
    EXPECT_EQ(xk::getCertificates(*image, file), none);
}

TEST(Certificates, RefusedAndBrokenTables) {
    EXPECT_EQ(xk::getCertificates(std::vector<uint8_t>{'M', 'Z'}), "");

    SignedPe pastEnd("signed-chain.exe");
    pastEnd.set32(pastEnd.certificateEntry(), static_cast<uint32_t>(pastEnd.b.size()) + 100);
    EXPECT_EQ(xk::getCertificates(pastEnd.b), "");

    // A table said to be larger than the file is taken as unreadable.
    SignedPe huge("signed-chain.exe");
    huge.set32(huge.certificateEntry() + 4, 0xFFFFFFF0);
    EXPECT_EQ(xk::getCertificates(huge.b), "");

    // The signature cut short, its last part reading as zeros; and damaged.
    const std::vector<uint8_t> whole = fixture("signed-chain.exe");
    const SignedPe at("signed-chain.exe");
    const uint32_t table = at.u32(at.certificateEntry());
    // Cut inside the certificates, the zeros that stand for the rest break
    // the structure; cut inside the signature value at the end, they are
    // just other signature bytes, which nothing here checks.
    const size_t signerInfoStart = whole.size() - 700;
    for (size_t cut = table; cut < signerInfoStart; cut += 97) {
        EXPECT_EQ(xk::getCertificates(std::vector<uint8_t>(whole.begin(), whole.begin() + cut)), "") << cut;
    }
    EXPECT_NE(xk::getCertificates(std::vector<uint8_t>(whole.begin(), whole.end() - 100)), "");
    for (size_t i = table + 8; i < whole.size(); i += 7) {
        std::vector<uint8_t> bad = whole;
        bad[i] ^= 0x5A;
        const std::string text = xk::getCertificates(bad);
        EXPECT_TRUE(text.empty() || text.rfind("    \"Certificates\":{\n", 0) == 0) << i;
    }
}

// The offset is a 32-bit sum: the highest values wrap to the file's start.
TEST(Certificates, OffsetWrapsAt32Bits) {
    const std::vector<uint8_t> sig = fixture("data-lone.p7");
    pe::Image image;
    image.optional = pe::OptionalHeaderKind::Pe32;
    image.directories.assign(16, pe::raw::DataDirectory{0, 0});
    image.directories[4] = {0xFFFFFFF8, static_cast<uint32_t>(sig.size())};
    EXPECT_NE(xk::getCertificates(image, sig).find("\"Certificate_Count\":\" 1\""), std::string::npos);
}

TEST(Certificates, StepReadsCountAndSubjects) {
    const xk::CertificateFindings chain = xk::readCertificates(xk::getCertificates(fixture("signed-chain.exe")));
    EXPECT_EQ(chain.certCount, 2);
    EXPECT_TRUE(chain.certCheck);
    EXPECT_GT(chain.certsLen, 35);

    // The root holds CN=, O= and C=; the signer after it has no O=.
    const std::string noO = xk::getCertificates(fixture("signed-second-no-o.exe"));
    EXPECT_NE(noO.find("\"Subject\":\" CN=Sorvane Plain Signer,C=US\""), std::string::npos);
    const xk::CertificateFindings second = xk::readCertificates(noO);
    EXPECT_EQ(second.certCount, 2);
    EXPECT_FALSE(second.certCheck);
    EXPECT_EQ(second.certsLen, static_cast<int64_t>(noO.size()));

    struct Case {
        std::string text;
        int64_t count;
        bool check;
    };
    const std::string subject = "    \"Subject\":\" CN=a,O=b,C=c\",\n";
    const Case cases[] = {
        {"", 0, true},
        {"    \"Certificates\":\" None found.\",\n", 0, true},
        {"    \"Certificate_Count\":\" 12\",\n", 12, true},
        {"    \"Certificate_Count\":\"  3 \",\n" + subject + subject + subject, 3, true},
        {"    \"Certificate_Count\":\" x\",\n    \"Subject\":\" nothing\",\n", 0, true},
        {"    \"Certificate_Count\":\" 99999999999999999999999\",\n", 0, true},
        // Fewer Subject lines than the count: the check ends at the last one.
        {"    \"Certificate_Count\":\" 5\",\n" + subject, 5, true},
        // Only as many Subject lines as the count are looked at.
        {"    \"Certificate_Count\":\" 1\",\n" + subject + "    \"Subject\":\" CN=a\",\n", 1, true},
        {"    \"Certificate_Count\":\" 2\",\n" + subject + "    \"Subject\":\" CN=a,O=b\",\n", 2, false},
        {"    \"Certificate_Count\":\" 1\",\n    \"Subject\":\" O=b,C=c\",\n", 1, false},
        // A Subject on the first line of the text.
        {"Subject CN=a,C=c\n\"Certificate_Count\":\" 1\"", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const xk::CertificateFindings f = xk::readCertificates(c.text);
        EXPECT_EQ(f.certsLen, static_cast<int64_t>(c.text.size()));
        EXPECT_EQ(f.certCount, c.count);
        EXPECT_EQ(f.certCheck, c.check);
    }
}

}  // namespace
