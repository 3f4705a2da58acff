// The macro status of whole documents: generated compound files and zip
// containers (tests/fixtures/oleparse/make_oleparse_fixtures.py), each read
// by path and from bytes already in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "oleparse/oleparse.hpp"
#include "zip_builder.hpp"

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
        {"vba-4096.doc", 0, ""},
        {"plain.doc", 1, ""},
        {"sector-outside.doc", 2, ""},
        {"ministream-short.doc", 2, "specified size is larger than actual stream length 3072\n"},
        {"chain-loop.doc", 0, ""},
        {"difat-loop.doc", 0, "infinite loop detected at 20 to 20 starting at DIF"},
        {"huge-fat.doc", 2, ""},
    };
    for (const Case& c : cases) expectStatus(c);
}

// Projects as current office suites save them: the PROJECTCOMPATVERSION
// record after PROJECTSYSKIND, and module names outside ASCII, found by the
// UTF-16 names that the directory holds.
TEST(ParseFile, ProjectsOfTodaysDocuments) {
    const Case cases[] = {
        {"vba.doc", 0, ""},
        {"vba-compat-004a.doc", 0, ""},
        {"vba.xls", 0, ""},
        {"current/vba-compat-004a.xls", 0, ""},
        {"macro.docm", 0, ""},
        {"current/macro-compat-004a.docm", 0, ""},
        {"current/macro.xlsm", 0, ""},
        {"current/macro-compat-004a.xlsm", 0, ""},
        {"current/macro.pptm", 0, ""},
        {"current/macro-compat-004a.pptm", 0, ""},
        {"current/vba-cyrillic-1251.doc", 0, ""},
        {"current/vba-accented-1252.doc", 0, ""},
    };
    for (const Case& c : cases) expectStatus(c);
}

// Names as office suites open them, in every container: "Project", "DIR",
// storages and a module stream in lower case; module streams that a form's
// designer storage precedes, one bearing the storage's name and one the name
// of a stream in it; module stream names in code page 1251 with no UTF-16
// form in the dir records.
TEST(ParseFile, NamesAsTheCompoundFormatComparesThem) {
    const Case cases[] = {
        {"names/renamed.doc", 0, ""},
        {"names/renamed.xls", 0, ""},
        {"names/renamed.docm", 0, ""},
        {"names/renamed.xlsm", 0, ""},
        {"names/renamed.pptm", 0, ""},
        {"names/form-storage-first.xls", 0, ""},
        {"names/form-storage-first.xlsm", 0, ""},
        {"names/mbcs-only-1251.doc", 0, ""},
        {"names/mbcs-only-1251.docm", 0, ""},
    };
    for (const Case& c : cases) expectStatus(c);
}

TEST(ParseFileZip, MembersInCentralDirectoryOrder) {
    const Case cases[] = {
        {"macro.docm", 0, ""},            // project member after the XML parts
        {"macro-first.xlsm", 0, ""},      // and before them
        {"plain.docx", 1, ""},            // no compound member
        {"no-members.zip", 1, ""},
        {"embedded-first.docm", 0, ""},   // an object without a project decides nothing
        {"current/embedded-only.docx", 1, ""},    // so with no project after it, none is found
        {"rejected-project.docm", 1, ""}, // rejected project passed over
        {"failing-member.docm", 2, ""},   // a failure ends the call
        {"bomb-member.docm", 2, ""},      // so does a member past the member bound
    };
    for (const Case& c : cases) expectStatus(c);
}

// Crafted containers end with 2 once their members pass the work that the
// file's size allows, however many bytes they would inflate to, and without
// inflating what their central directory already gives away. Real documents
// with objects of very high ratio stay within it.
TEST(ParseFileZip, WorkGrowsWithTheFileNotWithItsMembers) {
    using Clock = std::chrono::steady_clock;
    const oletest::Bytes project = fileBytes(kDir + "vba.doc");
    // Objects of objectSize bytes (declared: what the central directory says
    // of each, 0 for the truth) before a readable project, after a part of
    // filler random bytes that makes the file larger.
    const auto container = [&](int objects, size_t objectSize, uint32_t declared, size_t filler) {
        oletest::ZipWriter z;
        std::mt19937 rng(18);
        oletest::Bytes noise(filler);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
        if (filler > 0) z.member("word/media/image1.png", oletest::zipData(noise));
        const oletest::ZipData object = oletest::paddedObject(objectSize);
        for (int i = 0; i < objects; ++i) {
            const std::string name = "word/embeddings/oleObject" + std::to_string(i) + ".bin";
            z.central(name, object, z.local(name, object), declared ? declared : object.size);
        }
        z.member("word/vbaProject.bin", oletest::zipData(project));
        return z.finish();
    };
    constexpr size_t kMB = 1'000'000;
    struct Bomb {
        const char* name;
        oletest::Bytes bytes;
        int status;
    };
    const Bomb cases[] = {
        {"eleven members of 100,000,000 bytes", oletest::elevenMemberBomb(), 2},
        {"one member of 99,000,000 bytes named 3,000 times", oletest::overlappingBomb(), 2},
        {"1,000 members of 1,000,000 bytes", oletest::thousandMemberBomb(), 2},
        {"a member of 80,000,000 bytes whose directory says 4,096", container(1, 80 * kMB, 4096, 0), 2},
        {"a member of 1,000,000 bytes whose directory says 99,000,000", container(1, kMB, 99 * kMB, 0), 2},
        {"the same in a file of 3 MB", container(1, kMB, 99 * kMB, 3 * kMB), 0},
        {"a blank object of 30 MB before the project", container(1, 30 * kMB, 0, 0), 0},
        {"two of them", container(2, 30 * kMB, 0, 0), 2},
        {"two of them in a file of 1 MB", container(2, 30 * kMB, 0, kMB), 0},
        {"a member of 99,000,000 bytes in a file of 100 KB", container(1, 99 * kMB, 0, 0), 2},
        {"the same in a file of 3 MB", container(1, 99 * kMB, 0, 3 * kMB), 0},
        {"a member past the member bound in a file of 3 MB", container(1, 100 * kMB + 1, 0, 3 * kMB), 2},
    };
    for (const Bomb& c : cases) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(oleparse::ParseFile(c.bytes), c.status) << c.name;
        // Inflating all that a fixed budget of 1 GiB allowed took 18 s; the
        // budget of a 1 MB file inflates in a fraction of a second, even
        // unoptimised.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << c.name << ", " << c.bytes.size() << " bytes";
    }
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
