// The shipped rules (data/rules.yar, built in enciphered) over report texts
// in the shape the engine writes before its rule scan.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "xky/block_lines.hpp"
#include "xky/xky.hpp"

namespace {

// A report line: four blanks, the quoted key, a colon, the quoted value with
// its leading blank, a comma.
std::string ln(const std::string& key, const std::string& value) {
    // For ln("Name", "x"), this yields four blanks, then "Name":" x", then a comma and a line end.
    return "    \"" + key + "\":\" " + value + "\",\n";
}

// Hashes data in one EVP_Digest call and writes each digest byte as two lowercase hex digits, high
// nibble first; n receives the digest length, for example 32 for SHA-256.
std::string hexDigest(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned k = 0; k < n; ++k) s += {digits[out[k] >> 4], digits[out[k] & 15]};
    return s;
}

// Each field defaults to an ordinary PE report, so a case changes only what it tests.
struct Report {
    std::string name = "sample.exe";
    std::string majic = "MZ ";
    std::string content = "plain content";
    std::string pdb;
    std::string version = ln("VSInfo", "1");
    std::string entropy = "5.104310";
    std::string packer = "No matches found.";
    std::string certificates = ln("Certificates", "None found.");
    // Without the heading line, the text no longer starts like a report;
    // HiddenRuleIsCountedButNeverShown relies on this.
    bool head = true;

    std::string text() const {
        std::string r = head ? "\"Xk Report\":\"\"\n" : "";
        // The size and the four hashes are derived from content, so changing content keeps them
        // consistent.
        r += ln("Xk Version", "Xk v.3.5.16.2 Triage build") + ln("Xk Report Date", "12/14/2026 10;01;02.003") +
             ln("Name", name) + ln("Size", std::to_string(content.size())) +
             ln("Date", "2026-12-14 10:01:02 +0000 UTC") + ln("XkID1", "0") + ln("XkID2", "0") +
             ln("XkFileMax", "100000000") + ln("XkFileLimit", "10485760") + ln("Majic", majic) +
             ln("File_Sig", "4d5a9000") + ln("MD5", hexDigest(EVP_md5(), content)) +
             ln("SHA1", hexDigest(EVP_sha1(), content)) + ln("SHA256", hexDigest(EVP_sha256(), content)) +
             ln("SHA512", hexDigest(EVP_sha512(), content)) + ln("CRC32C", "0a1b2c3d") + ln("SSDEEP", "") +
             ln("PDB Path", pdb) + ln("B64 Count", "0");
        // Version info, packer, certificates and the score lines appear only when majic is "MZ ",
        // so ELF and UNK reports lack them.
        if (majic == "MZ ") r += version;
        r += ln("Entropy", entropy);
        if (majic == "MZ ") r += ln("FilePacker", packer) + certificates;
        r += ln("Macro", "0") + ln("Moxie", "0");
        if (majic == "MZ ") {
            r += "    \"CVSS Risk\": \"Unknown\",\n" + ln("Xk Percentage", " 0.0") + ln("Xk Score", " 0.0");
        }
        return r;
    }
};

// The standard antivirus test file, put together here so that this source is
// not itself mistaken for it.
std::string eicar() {
    // The bytes are built from two literals at run time, so no single literal in this source holds
    // the whole test string.
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

using blocklines::kNoMatches;
using blocklines::kTitle;
using blocklines::line;

// The built-in rules as one run keeps them.
class ShippedRules : public blocklines::ScanTest {
protected:
    // builtinRuleSource is handed over as the source callable, so within a test every scan reuses
    // one compile of the shipped rules.
    xky::CompiledRules rules_{xky::builtinRuleSource};
};

TEST_F(ShippedRules, EicarFileIsMalware) {
    // The size and SHA-256 confirm that the two literals were joined into the expected bytes
    // before they are scanned.
    ASSERT_EQ(eicar().size(), 68u);
    ASSERT_EQ(hexDigest(EVP_sha256(), eicar()), "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f");
    Report r;
    r.name = "eicar.com";
    r.majic = "UNK";
    r.content = eicar();
    r.entropy = "4.872140";
    // Only content, name, majic and entropy change; the hashes in the text follow content.
    const xky::XkyaraResult got = xky::Xkyara(rules_, r.text());
    EXPECT_EQ(got.count, 1);
    EXPECT_EQ(got.score, 0);
    EXPECT_EQ(got.cvss, "10.0");
    EXPECT_EQ(got.block, kTitle + line("EicarTestFile", "[Malware]"));
}

TEST_F(ShippedRules, SuspectFindingsAndTheirNearMisses) {
    const std::string unsignedMicrosoft = ln("VSInfo", "0") + ln("CompanyName", "Microsoft Corporation");
    struct Case {
        const char* what;
        Report report;
        std::string rule;  // empty: no match
    };
    // with builds a default Report, applies one change to it, and returns it, so each case states
    // only its difference from the ordinary PE report.
    auto with = [](auto change) {
        Report r;
        change(r);
        return r;
    };
    // By these cases, entropy at 7.200000 and 8.000000 fires HighEntropy while 7.199999 and a
    // negative value do not. A packer line naming a packer fires PackerNamed, but one naming a
    // compiler does not.
    const std::vector<Case> cases = {
        {"an ordinary PE report", Report{}, ""},
        {"an ordinary ELF report", with([](Report& r) { r.majic = "ELF"; }), ""},
        {"entropy 7.200000", with([](Report& r) { r.entropy = "7.200000"; }), "HighEntropy"},
        {"entropy 8.000000", with([](Report& r) { r.entropy = "8.000000"; }), "HighEntropy"},
        {"entropy 7.199999", with([](Report& r) { r.entropy = "7.199999"; }), ""},
        {"entropy lowered by a marker section", with([](Report& r) { r.entropy = "-0.500000"; }), ""},
        {"a stealer's PDB path",
         with([](Report& r) { r.pdb = "\\\\Users\\\\dev\\\\source\\\\Stealer\\\\Release\\\\Stealer.pdb"; }),
         "PdbPathMalwareBuild"},
        {"a ransomware PDB path in small letters",
         with([](Report& r) { r.pdb = "\\\\work\\\\locker\\\\ransom\\\\x64\\\\release.pdb"; }), "PdbPathMalwareBuild"},
        {"an ordinary PDB path", with([](Report& r) { r.pdb = "\\\\build\\\\tools\\\\Release\\\\setup.pdb"; }), ""},
        {"a named packer", with([](Report& r) { r.packer = "[ASPack 2.12 -> Alexey Solodovnikov]"; }), "PackerNamed"},
        {"a named compiler", with([](Report& r) { r.packer = "[Borland Delphi 6.0 - 7.0]"; }), ""},
        {"a vendor's name on an unsigned file", with([&](Report& r) { r.version = unsignedMicrosoft; }),
         "VendorClaimUnsigned"},
        {"a vendor's name on a signed file",
         with([&](Report& r) {
             // Same vendor claim as the unsigned case, but a Certificates block with a count of 1
             // replaces "None found.", and VendorClaimUnsigned then stays silent.
             r.version = unsignedMicrosoft;
             r.certificates = "    \"Certificates\":{\n" + ln("Certificate_Count", "1") + "    },\n";
         }),
         ""},
        {"an unknown vendor on an unsigned file",
         with([](Report& r) { r.version = ln("VSInfo", "0") + ln("CompanyName", "Acme Tools Ltd"); }), ""},
    };
    // Every firing case expects exactly one shown match tagged Suspect with score 2; every other
    // case expects no match, score -2 and the no-matches line.
    for (const Case& c : cases) {
        const xky::XkyaraResult got = xky::Xkyara(rules_, c.report.text());
        if (c.rule.empty()) {
            EXPECT_EQ(got.count, 0) << c.what;
            EXPECT_EQ(got.score, -2) << c.what;
            EXPECT_EQ(got.block, kTitle + kNoMatches) << c.what;
        } else {
            EXPECT_EQ(got.count, 1) << c.what;
            EXPECT_EQ(got.score, 2) << c.what;
            EXPECT_EQ(got.block, kTitle + line(c.rule, "[Suspect]")) << c.what;
        }
    }
}

// The hidden rule fires only on text that is not a report; it is counted but
// never shown, and as the last rule it stops nothing else.
TEST_F(ShippedRules, HiddenRuleIsCountedButNeverShown) {
    Report notAReport;
    notAReport.head = false;
    // The hidden rule adds to count but shows no line, so score stays -2.
    const xky::XkyaraResult alone = xky::Xkyara(rules_, notAReport.text());
    EXPECT_EQ(alone.count, 1);
    EXPECT_EQ(alone.score, -2);
    EXPECT_EQ(alone.block, kTitle + kNoMatches);

    notAReport.majic = "UNK";
    notAReport.content = eicar();
    // A count of 2 shows that both rules fired, yet only EicarTestFile is shown, and its Malware
    // tag sets score to 0.
    const xky::XkyaraResult withEicar = xky::Xkyara(rules_, notAReport.text());
    EXPECT_EQ(withEicar.count, 2);
    EXPECT_EQ(withEicar.score, 0);
    EXPECT_EQ(withEicar.block, kTitle + line("EicarTestFile", "[Malware]"));
}

TEST_F(ShippedRules, CompiledOnceAndAlikeOnEveryCall) {
    Report r;
    r.entropy = "7.900000";
    const std::string text = r.text();
    // Entropy 7.9 fires one rule; both scans use the same rules_ and text and must give the same
    // block.
    const xky::XkyaraResult first = xky::Xkyara(rules_, text);
    const xky::XkyaraResult again = xky::Xkyara(rules_, text);
    EXPECT_EQ(first.block, again.block);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(again.count, 1);
}

}  // namespace
