// The macro status of whole documents: generated compound files and zip
// containers (tests/fixtures/oleparse/make_oleparse_fixtures.py), each read
// by path and from bytes already in memory.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "oleparse/oleparse.hpp"

namespace {

const std::string kDir = std::string(SORVANE_FIXTURES) + "/oleparse/";

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Case {
    const char* file;
    int status;
    const char* printed;
};

void expectStatus(const Case& c) {
    const std::string path = kDir + c.file;
    const std::vector<uint8_t> bytes = fileBytes(path);
    ASSERT_FALSE(bytes.empty()) << c.file;
    testing::internal::CaptureStdout();
    const int byPath = oleparse::ParseFile(path);
    const int byBytes = oleparse::ParseFile(bytes);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(byPath, c.status) << c.file;
    EXPECT_EQ(byBytes, c.status) << c.file;
    EXPECT_EQ(printed, std::string(c.printed) + c.printed) << c.file;
}

TEST(ParseFileCompound, StatusOfDocuments) {
    const Case cases[] = {
        {"vba.doc", 0, ""},
        {"vba.xls", 0, ""},
        {"vba-4096.doc", 0, ""},
        {"plain.doc", 1, ""},
        {"vba-compat-004a.doc", 2, ""},
        {"sector-outside.doc", 2, ""},
        {"ministream-short.doc", 2, "specified size is larger than actual stream length 3072\n"},
        {"chain-loop.doc", 0, ""},
        {"difat-loop.doc", 0, "infinite loop detected at 20 to 20 starting at DIF"},
        {"huge-fat.doc", 2, ""},
    };
    for (const Case& c : cases) expectStatus(c);
}

TEST(ParseFileZip, MembersInCentralDirectoryOrder) {
    const Case cases[] = {
        {"macro.docm", 0, ""},            // project member after the XML parts
        {"macro-first.xlsm", 0, ""},      // and before them
        {"plain.docx", 1, ""},            // no compound member
        {"no-members.zip", 1, ""},
        {"embedded-first.docm", 1, ""},   // first compound member has no PROJECT
        {"rejected-project.docm", 1, ""}, // rejected project passed over
        {"failing-member.docm", 2, ""},   // a failure ends the call
        {"bomb-member.docm", 0, ""},      // member past the bound passed over
    };
    for (const Case& c : cases) expectStatus(c);
}

TEST(ParseFile, UnreadableInput) {
    EXPECT_EQ(oleparse::ParseFile(kDir + "no-such-file.doc"), 2);
    const std::vector<uint8_t> doc = fileBytes(kDir + "vba.doc");
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> halfSig(doc.begin(), doc.begin() + 512);
    halfSig[5] = 0;
    const std::vector<uint8_t> zipHead = fileBytes(kDir + "macro.docm");
    const Bad cases[] = {
        {"empty", {}},
        {"seven bytes of a compound file", std::vector<uint8_t>(doc.begin(), doc.begin() + 7)},
        {"compound prefix, then other bytes: not a zip either", halfSig},
        {"the signature and no header", std::vector<uint8_t>(doc.begin(), doc.begin() + 8)},
        {"a zip cut before its central directory", std::vector<uint8_t>(zipHead.begin(), zipHead.begin() + 400)},
    };
    for (const Bad& c : cases) EXPECT_EQ(oleparse::ParseFile(c.bytes), 2) << c.name;
}

}  // namespace
