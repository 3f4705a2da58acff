// The macro status of whole documents: generated compound files and zip
// containers (tests/fixtures/oleparse/make_oleparse_fixtures.py), each read
// by path and from bytes already in memory.
#include <gtest/gtest.h>

#include <algorithm>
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
        // A failure is the member's own: the project after it is read.
        {"failing-member.docm", 0, ""},
        // A member past the member bound that is not the project part is
        // passed over, and the project after it read.
        {"bomb-member.docm", 0, ""},
    };
    for (const Case& c : cases) expectStatus(c);
}

// A project that is there but cannot be read leaves the container as it
// leaves a compound file, not readable (2), unless a later member holds a
// readable project (an embedded macro workbook here).
TEST(ParseFileZip, ProjectThatCannotBeReadIsNotNoProject) {
    const Case cases[] = {
        {"rejected-project.docm", 2, ""},  // SysKind 4
        {"current/rejected-project-then-project.docm", 0, ""},
        {"current/missing-dir.docm", 2, ""},
        {"current/missing-dir-then-project.docm", 0, ""},
        {"current/crc-error.docm", 2, ""},
        {"current/crc-error-then-project.docm", 0, ""},
        {"current/method-unknown.docm", 2, ""},  // vbaProject.bin cannot be opened
        {"current/method-unknown-then-project.docm", 0, ""},
        {"current/embedded-only.docx", 1, ""},  // an object without a project is no project
    };
    for (const Case& c : cases) expectStatus(c);
}

// One rule for every place a project can be: a compound file's VBA
// storages (its own and those of the objects embedded in it) and a zip's
// members. A project is known by its VBA storage, not by an entry named
// PROJECT; any project read decides whatever the order; otherwise a VBA
// storage or project part that cannot be read leaves the file not readable
// (2), an encrypted package too; a damaged object that shows no VBA storage
// tells nothing of a macro.
TEST(ParseFile, OneRuleForEveryPlaceAProjectCanBe) {
    const Case cases[] = {
        // A VBA storage without PROJECT, AutoOpen in it.
        {"candidates/vba-no-project.doc", 0, ""},
        {"candidates/vba-no-project.xls", 0, ""},
        {"candidates/vba-no-project.docm", 0, ""},
        // Entries named Project without a VBA storage: an embedded object's
        // storage, a text stream, the storage in a .docx's object.
        {"candidates/project-storage.doc", 1, ""},
        {"candidates/project-text-stream.doc", 1, ""},
        {"candidates/project-storage.docx", 1, ""},
        // A broken dir stream and an embedded document's good project.
        {"candidates/broken-dir-then-embedded.doc", 0, ""},
        {"candidates/embedded-then-broken-dir.doc", 0, ""},
        // Two project parts, one cut short.
        {"candidates/cut-project-first.docm", 0, ""},
        {"candidates/good-project-first.docm", 0, ""},
        // A damaged object before a readable project.
        {"candidates/damaged-object-then-project.docm", 0, ""},
        // Honest documents: an equation object cut short, a blob that is a
        // bare compound-file header.
        {"candidates/cut-equation.docx", 1, ""},
        {"candidates/bare-header-blob.docx", 1, ""},
        // The project part as text, and as zeros that deflate a thousand to
        // one.
        {"candidates/text-project-part.docm", 2, ""},
        {"candidates/zeros-project-part.docm", 2, ""},
        // Saved with a password.
        {"candidates/encrypted.docm", 2, ""},
        // Module names known only in code pages whose converters hold the
        // last letter back.
        {"candidates/mbcs-only-1255.doc", 0, ""},
        {"candidates/mbcs-only-1258.doc", 0, ""},
        // Content types of 4 MiB of "<" and one blank, read in one pass.
        {"candidates/slow-content-types.docx", 1, ""},
    };
    for (const Case& c : cases) expectStatus(c);
}

// A compound object whose header and DIFAT name its one FAT sector 3,178
// times: 3,254,272 FAT entries, 13 MB of work, from a file of 28 KiB.
oletest::Bytes fatHeavyObject() {
    oletest::RawCfb f;
    f.shift = 12;
    f.setField(48, 4);     // directory in sector 4
    f.setField(68, 1);     // DIFAT from sector 1
    f.setField(72, 3);
    for (int i = 0; i < 109; ++i) f.fatSector(i, 0);
    f.fat(0, 4, 0xFFFFFFFE);
    for (uint32_t k = 0; k < 3; ++k) {
        oletest::Bytes& dif = f.sector(1 + k);
        for (uint32_t i = 0; i < 1023; ++i) oletest::put32(dif, 4 * i, 0);
        oletest::put32(dif, 4 * 1023, k < 2 ? 2 + k : 0xFFFFFFFE);
    }
    f.entry(4, 0, u"Root Entry", 0xFFFFFFFE, 0, 5);
    f.entry(4, 1, u"\x01Ole10Native", 0xFFFFFFFE, 0);
    return f.build();
}

// Crafted containers cost what the file's size allows however many bytes
// their directories promise: members that declare more than the work left
// are not inflated, members that yield more than they declare are cut off at
// what they declare, and members whose bytes overlap are refused. A member
// that a bound stops is passed over unless it is the project part.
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
    // An embedded object whose stored bytes hold, after its compound file, a
    // whole member: the project's local header and data, which a second
    // central-directory entry names. The object is read whole first.
    const auto nested = [&] {
        oletest::ZipWriter inner;
        inner.local("word/vbaProject.bin", oletest::zipData(project));
        const oletest::Bytes innerBytes = inner.finish();
        oletest::Bytes object = oletest::simpleCfb({{u"\x01Ole10Native", oletest::bytesOf("embedded object")}});
        const size_t innerAt = object.size();
        object.insert(object.end(), innerBytes.begin(), innerBytes.end());
        const oletest::ZipData stored = oletest::zipData(object, 0);
        const std::string name = "word/embeddings/oleObject1.bin";
        oletest::ZipWriter z;
        const size_t at = z.local(name, stored);
        z.central(name, stored, at, stored.size);
        const auto found = std::search(stored.deflated.begin(), stored.deflated.end(), object.begin() + innerAt,
                                       object.begin() + innerAt + 30);
        const size_t projectAt = at + 30 + name.size() + static_cast<size_t>(found - stored.deflated.begin());
        const oletest::ZipData projectData = oletest::zipData(project);
        z.central("word/vbaProject.bin", projectData, projectAt, projectData.size);
        return z.finish();
    };
    // Objects whose FAT costs the budget, so that a project after them is
    // stopped before it is read.
    const auto heavyObjects = [&](bool withProject) {
        oletest::ZipWriter z;
        const oletest::ZipData heavy = oletest::zipData(fatHeavyObject());
        for (int i = 0; i < 4; ++i) z.member("word/embeddings/oleObject" + std::to_string(i) + ".bin", heavy);
        if (withProject) z.member("word/vbaProject.bin", oletest::zipData(project));
        return z.finish();
    };
    constexpr size_t kMB = 1'000'000;
    struct Bomb {
        const char* name;
        oletest::Bytes bytes;
        int status;
    };
    const Bomb cases[] = {
        {"eleven members of 100,000,000 bytes", oletest::elevenMemberBomb(), 1},
        // Members that yield more than they say, or whose bytes are another
        // member's, are refused; none of them is the project part.
        {"eleven members of 99,000,000 bytes that say 4,096", oletest::understatedZip(), 1},
        {"one member of 99,000,000 bytes named 3,000 times", oletest::overlappingBomb(), 1},
        {"400,000 empty deflate blocks named 10,000 times", oletest::emptyBlocksZip(), 1},
        {"a project inside the bytes of an object read before it", nested(), 2},
        {"1,000 members of 1,000,000 bytes", oletest::thousandMemberBomb(), 1},
        {"a member of 80,000,000 bytes whose directory says 4,096", container(1, 80 * kMB, 4096, 0), 0},
        {"a member of 1,000,000 bytes whose directory says 99,000,000", container(1, kMB, 99 * kMB, 0), 0},
        {"a blank object of 30 MB before the project", container(1, 30 * kMB, 0, 0), 0},
        {"two of them", container(2, 30 * kMB, 0, 0), 0},
        {"a member of 99,000,000 bytes in a file of 100 KB", container(1, 99 * kMB, 0, 0), 0},
        {"a member past the member bound in a file of 3 MB", container(1, 100 * kMB + 1, 0, 3 * kMB), 0},
        {"objects that spend the budget", heavyObjects(false), 1},
        {"objects that spend the budget before the project", heavyObjects(true), 2},
    };
    for (const Bomb& c : cases) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(oleparse::ParseFile(c.bytes), c.status) << c.name;
        // Inflating all that a fixed budget of 1 GiB allowed took 18 s, and
        // walking the empty blocks once per entry 30 s; the budget of a 1 MB
        // file inflates in a fraction of a second, even unoptimised.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << c.name << ", " << c.bytes.size() << " bytes";
    }
}

// Reaching a bound is no sign of a macro: documents with large embedded
// pictures keep their status, while a project padded past the bounds is
// still a project that cannot be read, under its own name or under any
// name that the content types give the project's type.
TEST(ParseFileZip, HonestDocumentsOfAnySize) {
    constexpr size_t kMB = 1'000'000;
    const oletest::Bytes project = fileBytes(kDir + "vba.doc");
    // The project padded with zeros past the member bound, named name, in a
    // container whose content types are types.
    const auto padded = [&](const std::string& name, const std::string& types) {
        oletest::ZipWriter z;
        z.member("[Content_Types].xml",
                 oletest::zipData(oletest::bytesOf(
                     R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)" +
                     types + "</Types>")));
        z.member(name, oletest::deflatedWithZeros(project, 100 * kMB + 1));
        return z.finish();
    };
    const std::string oleObjects =
        R"(<Default Extension="bin" ContentType="application/vnd.openxmlformats-officedocument.oleObject"/>)";
    const std::string vbaOverride =
        R"(<Override PartName="/word/Macros.BIN" ContentType="application/vnd.ms-office.vbaProject"/>)";
    struct Doc {
        const char* name;
        oletest::Bytes bytes;
        int status;
    };
    const Doc cases[] = {
        {"two pictures of 25 MB", oletest::documentWithPictures(2, 25 * kMB), 1},
        {"eleven pictures of 10 MB", oletest::documentWithPictures(11, 10 * kMB), 1},
        {"one picture of 105 MB", oletest::documentWithPictures(1, 105 * kMB), 1},
        {"two pictures of 25 MB before a project", oletest::documentWithPictures(2, 25 * kMB, project), 0},
        {"eleven pictures of 10 MB before a project", oletest::documentWithPictures(11, 10 * kMB, project), 0},
        {"one picture of 105 MB before a project", oletest::documentWithPictures(1, 105 * kMB, project), 0},
        {"vbaProject.bin padded past the member bound", padded("word/vbaProject.bin", oleObjects), 2},
        {"the same in capitals", padded("WORD/VBAPROJECT.BIN", oleObjects), 2},
        {"renamed, with an override of the project's type", padded("word/macros.bin", oleObjects + vbaOverride), 2},
        // Tag names that a run of "<" starts: the name of each "<" in it is
        // told apart by its end, and the last one is still read.
        {"renamed, the override after a run of \"<\"",
         padded("word/macros.bin", oleObjects + std::string(40, '<') + vbaOverride), 2},
        {"renamed, the override with a prefix after a run of \"<\"",
         padded("word/macros.bin", oleObjects + std::string(40, '<') + "<ct:" + vbaOverride.substr(1)), 2},
        {"renamed, a longer name that ends in Override", padded("word/macros.bin", oleObjects + "<x" + vbaOverride.substr(1)),
         1},
        {"renamed, the project's type for every .bin",
         padded("word/macros.bin", R"(<Default Extension="BIN" ContentType="application/vnd.ms-office.vbaProject"/>)"),
         2},
        {"renamed, without the project's type", padded("word/macros.bin", oleObjects), 1},
    };
    for (const Doc& c : cases) EXPECT_EQ(oleparse::ParseFile(c.bytes), c.status) << c.name;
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
