// The compound-file reader: header FAT list, DIFAT walk, chains, the mini
// stream and its cut-off, directory names, and the line between errors
// (values) and failures (thrown).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "cfb_builder.hpp"
#include "oleparse/oleparse.hpp"

namespace {

using oletest::Bytes;
using oletest::RawCfb;
using oletest::put32;

constexpr uint32_t END = 0xFFFFFFFE;
constexpr uint32_t FREE = 0xFFFFFFFF;

// A file that builds: FAT in sector 0, a one-sector directory in sector 1
// whose root has no mini stream.
RawCfb minimal() {
    RawCfb f;
    f.fatSector(0, 0);
    f.setField(48, 1);
    f.fat(0, 0, 0xFFFFFFFD);
    f.fat(0, 1, END);
    f.entry(1, 0, u"Root Entry", END, 0, 5);
    return f;
}

// Builds and returns what the call printed; the file must build.
oleparse::OLEFile buildOk(const Bytes& bytes, std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    auto r = oleparse::NewOLEFile(bytes);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = out;
    EXPECT_TRUE(r.ok()) << r.error();
    return std::move(r.value());
}

TEST(CompoundFatList, HeaderEntriesSkipFreeSlotsWithoutStopping) {
    RawCfb f = minimal();
    f.fatSector(1, FREE);
    f.fatSector(2, 5);
    f.sector(5);
    const Bytes bytes = f.build();
    const oleparse::OLEFile file = buildOk(bytes);
    EXPECT_EQ(file.FatSectors, (std::vector<uint32_t>{0, 5}));
    EXPECT_EQ(file.Fat.size(), 256u);
    EXPECT_EQ(file.SectorCount, 6);
}

TEST(CompoundFatList, DifatSectorGivesAllButItsLastValueAndChainsOn) {
    RawCfb f = minimal();
    f.setField(68, 2);  // SectDifStart
    Bytes& dif = f.sector(2);
    for (uint32_t i = 0; i < 127; ++i) put32(dif, 4 * i, i % 2 == 0 ? 3 : FREE);
    put32(dif, 4 * 126, 3);
    put32(dif, 4 * 127, END);
    f.sector(3);
    const Bytes bytes = f.build();
    const oleparse::OLEFile file = buildOk(bytes);
    // 64 values of 3 at the even places 0..126, plus the header's 0.
    EXPECT_EQ(file.FatSectors.size(), 1u + 64u);
    EXPECT_EQ(file.FatSectors.back(), 3u);
    EXPECT_EQ(file.Fat.size(), 65u * 128u);
}

TEST(CompoundFatList, DifatSectorNamingItselfIsReadTwiceThenReported) {
    RawCfb f = minimal();
    f.setField(68, 40);
    Bytes& dif = f.sector(40);
    for (uint32_t i = 0; i < 127; ++i) put32(dif, 4 * i, FREE);
    put32(dif, 0, 7);
    put32(dif, 4 * 127, 40);
    f.sector(7);
    const Bytes bytes = f.build();
    std::string printed;
    const oleparse::OLEFile file = buildOk(bytes, &printed);
    EXPECT_EQ(printed, "infinite loop detected at 40 to 40 starting at DIF");
    EXPECT_EQ(file.FatSectors, (std::vector<uint32_t>{0, 7, 7}));
}

TEST(CompoundFatList, RepeatedFatSectorsCountUpToTheBound) {
    // 4096-byte sectors: 109 header listings and one DIFAT sector of 1023
    // listings of sector 0 ask for 1,160,192 entries, within the bound.
    RawCfb f;
    f.shift = 12;
    f.header.resize(4096);
    for (int i = 0; i < 109; ++i) f.fatSector(i, 0);
    f.setField(68, 1);
    f.setField(48, 2);
    Bytes& dif = f.sector(1);
    for (uint32_t i = 0; i < 1023; ++i) put32(dif, 4 * i, 0);
    put32(dif, 4 * 1023, END);
    f.fat(0, 0, 0xFFFFFFFD);
    f.fat(0, 2, END);
    f.entry(2, 0, u"Root Entry", END, 0, 5);
    const Bytes bytes = f.build();
    const oleparse::OLEFile file = buildOk(bytes);
    EXPECT_EQ(file.Fat.size(), (109u + 1023u) * 1024u);
    EXPECT_LE(file.Fat.size(), oleparse::kMaxFatEntries);
    // Every chain then clears a seen set of that many entries, and pays for
    // it: a dir stream that reads a one-sector stream again and again runs
    // out of work after a few hundred reads, not 65,535.
    const uint64_t before = file.WorkSpent();
    EXPECT_EQ(file.ReadChain(2).size(), 4096u);
    EXPECT_EQ(file.WorkSpent() - before, 4096u + file.Fat.size() / 8);
}

TEST(CompoundFatList, RepeatedFatSectorsPastTheBoundFail) {
    // The fixture's four DIFAT sectors ask for 4,300,800 entries.
    std::ifstream in(std::string(SORVANE_FIXTURES) + "/oleparse/huge-fat.doc", std::ios::binary);
    const Bytes bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(bytes.size(), 24576u);
    try {
        (void)oleparse::NewOLEFile(bytes);
        ADD_FAILURE() << "built a FAT past its bound";
    } catch (const oleparse::Failure& e) {
        EXPECT_STREQ(e.what(), "FAT beyond 4194304 entries");
    }
}

TEST(CompoundChains, LoopBackToTheStartReadsTheStartTwiceThenStops) {
    RawCfb f = minimal();
    for (uint32_t s : {3u, 7u}) {
        Bytes& b = f.sector(s);
        std::fill(b.begin(), b.end(), static_cast<uint8_t>(s));
    }
    f.fat(0, 3, 7);
    f.fat(0, 7, 3);
    const Bytes bytes = f.build();
    const oleparse::OLEFile file = buildOk(bytes);
    const uint64_t before = file.WorkSpent();
    const std::vector<uint8_t> chain = file.ReadChain(3);
    ASSERT_EQ(chain.size(), 3u * 512u);
    EXPECT_EQ(chain[0], 3);
    EXPECT_EQ(chain[512], 7);
    EXPECT_EQ(chain[1024], 3);
    // Three sector visits, each counted once, and the seen set over the
    // FAT's 128 entries.
    EXPECT_EQ(file.WorkSpent() - before, 3u * 512u + 128u / 8u);
}

TEST(CompoundChains, ReadsThatLeaveTheDataOrTheTablesFail) {
    struct Case {
        const char* name;
        uint32_t next;
    };
    const Case cases[] = {
        {"free sector in a chain", FREE},
        {"sector past the end of the file", 500},
        {"sector in the file but beyond the FAT", 129},
    };
    for (const Case& c : cases) {
        RawCfb f = minimal();
        f.sector(129);
        f.fat(0, 3, c.next);
        const Bytes bytes = f.build();
        const oleparse::OLEFile file = buildOk(bytes);
        EXPECT_THROW((void)file.ReadChain(3), oleparse::Failure) << c.name;
    }
}

// A stream of a given size at a real start sector, with the mini stream
// holding 64-byte mini sectors 0 and 1 and the regular chain at sector 4.
Bytes cutoffFile(uint32_t cutoff, uint32_t size, bool rootHasMiniStream) {
    RawCfb f = minimal();
    f.setField(56, cutoff);
    f.entry(1, 0, u"Root Entry", rootHasMiniStream ? 2 : END, 512, 5);
    f.fat(0, 2, END);
    std::fill(f.sector(2).begin(), f.sector(2).end(), 'm');
    f.setField(60, 3);  // MiniFAT in sector 3
    f.fat(0, 3, END);
    Bytes& minifat = f.sector(3);
    for (uint32_t i = 0; i < 128; ++i) put32(minifat, 4 * i, i + 1 < 8 ? i + 1 : END);
    for (uint32_t s = 0; s < 9; ++s) {
        std::fill(f.sector(4 + s).begin(), f.sector(4 + s).end(), 'r');
        f.fat(0, 4 + s, s + 1 < 9 ? 5 + s : END);
    }
    f.entry(1, 1, u"S", size < cutoff ? 0 : 4, size);
    return f.build();
}

TEST(CompoundMiniStream, CutoffChoosesTheChain) {
    struct Case {
        uint32_t cutoff, size;
        char from;
    };
    const Case cases[] = {{4096, 500, 'm'}, {4096, 4095, 0}, {4096, 4096, 'r'}, {0, 10, 'r'}, {600, 512, 'm'}};
    for (const Case& c : cases) {
        const Bytes bytes = cutoffFile(c.cutoff, c.size, true);
        const oleparse::OLEFile file = buildOk(bytes);
        if (c.from == 0) {
            // 4095 bytes through the MiniFAT: the mini stream holds 512.
            EXPECT_THROW((void)file.GetStream(1), oleparse::Failure) << c.size;
            continue;
        }
        const std::vector<uint8_t> s = file.GetStream(1);
        ASSERT_EQ(s.size(), c.size) << c.cutoff << " " << c.size;
        EXPECT_EQ(s.front(), c.from) << c.cutoff << " " << c.size;
    }
}

TEST(CompoundMiniStream, RootWithoutStreamLeavesMiniStreamEmpty) {
    const Bytes bytes = cutoffFile(4096, 100, false);
    const oleparse::OLEFile file = buildOk(bytes);
    EXPECT_TRUE(file.ministream.empty());
    EXPECT_TRUE(file.MiniFat.empty());
    EXPECT_THROW((void)file.GetStream(1), oleparse::Failure);
    EXPECT_TRUE(file.GetStream(99).empty());
}

TEST(CompoundMiniStream, ShorterThanTheRootSizeIsReportedAndFails) {
    RawCfb f = minimal();
    f.entry(1, 0, u"Root Entry", 2, 513, 5);
    f.fat(0, 2, END);
    f.sector(2);
    const Bytes bytes = f.build();
    testing::internal::CaptureStdout();
    EXPECT_THROW((void)oleparse::NewOLEFile(bytes), oleparse::Failure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "specified size is larger than actual stream length 512\n");
}

TEST(CompoundErrorsAndFailures, SortedByOutcome) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;  // nullptr: failure
    };
    const Bytes ok = minimal().build();
    Bytes badSig = ok;
    badSig[7] = 0;
    Bytes shift64 = ok;
    oletest::put16(shift64, 30, 64);
    Bytes noDir = ok;
    put32(noDir, 48, END);
    Bytes dirOutside = ok;
    put32(dirOutside, 48, 9);
    const Case cases[] = {
        {"fewer than 8 bytes", Bytes(ok.begin(), ok.begin() + 7), "Invalid signature"},
        {"not the signature", badSig, "Invalid signature"},
        {"exactly the signature", Bytes(ok.begin(), ok.begin() + 8), ""},
        {"short header", Bytes(ok.begin(), ok.begin() + 511), ""},
        {"sector shift 64", shift64, nullptr},
        {"empty directory", noDir, nullptr},
        {"directory sector outside the file", dirOutside, nullptr},
    };
    for (const Case& c : cases) {
        if (c.error == nullptr) {
            EXPECT_THROW((void)oleparse::NewOLEFile(c.bytes), oleparse::Failure) << c.name;
            continue;
        }
        auto r = oleparse::NewOLEFile(c.bytes);
        ASSERT_FALSE(r.ok()) << c.name;
        if (*c.error != '\0') {
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
}

TEST(CompoundSectors, FourKilobyteSectorsStartAfterAWholeHeaderSector) {
    RawCfb f;
    f.shift = 12;
    f.header.resize(4096);
    f.fatSector(0, 0);
    f.setField(48, 1);
    f.fat(0, 0, 0xFFFFFFFD);
    f.fat(0, 1, END);
    f.entry(1, 0, u"Root Entry", END, 0, 5);
    f.sector(2)[0] = 0xAB;
    const Bytes bytes = f.build();
    const oleparse::OLEFile file = buildOk(bytes);
    EXPECT_EQ(file.SectorSize, 4096);
    EXPECT_EQ(file.ReadSector(2).data(), bytes.data() + 3 * 4096);
    EXPECT_EQ(file.ReadSector(2)[0], 0xAB);
    EXPECT_THROW((void)file.ReadSector(3), oleparse::Failure);
}

TEST(CompoundDirectory, NamesKeepWhatFollowsAnInnerNul) {
    RawCfb f = minimal();
    f.entry(1, 1, std::u16string(u"dir\0x", 5), END, 0);
    f.entry(1, 2, u"dir", END, 0);
    f.entry(1, 3, u"", END, 0);
    const Bytes bytes = f.build();
    const oleparse::OLEFile file = buildOk(bytes);
    ASSERT_EQ(file.Directory.size(), 4u);
    EXPECT_EQ(file.Directory[1].Name, std::string("dir\0x", 5));
    ASSERT_NE(file.FindStreamByName(u"dir"), nullptr);
    EXPECT_EQ(file.FindStreamByName(u"dir")->Index, 2u);
    EXPECT_EQ(file.FindStreamByName(u"")->Index, 3u);
    EXPECT_TRUE(file.GetStream(2).empty());
}

// Names compare as the compound format compares them: the same number of
// UTF-16 code units, each upper-cased by Unicode's simple mapping on its
// own, so that a surrogate pair stays as it is.
TEST(CompoundDirectory, NamesCompareUpperCasedUnitByUnit) {
    struct Case {
        std::u16string stored;
        std::u16string sought;
        bool found;
    };
    const Case cases[] = {
        {u"PROJECT", u"Project", true},
        {u"dir", u"DIR", true},
        {u"_VBA_PROJECT_CUR", u"_vba_project_cur", true},
        {u"ЭтаКнига", u"ЭТАКНИГА", true},
        {u"Módulo_Été", u"mÓDULO_éTÉ", true},
        {u"\u00FF", u"\u0178", true},            // ÿ and Ÿ
        {u"\u0131", u"I", true},                 // dotless i upper-cases to I
        {u"stra\u00DFe", u"STRASSE", false},      // ß has no one-unit upper case
        {u"\u212A", u"k", false},                 // the Kelvin sign only lower-cases
        {u"\U00010428", u"\U00010400", false},     // Deseret: a pair is not upper-cased
        {u"dir", u"dir ", false},
        {u"Module1", u"Module", false},
        {std::u16string(32, u'n'), std::u16string(32, u'N'), true},  // a whole slot, no NUL
        {std::u16string(32, u'n'), std::u16string(33, u'N'), false},
    };
    for (const Case& c : cases) {
        RawCfb f = minimal();
        f.entry(1, 1, c.stored, END, 0);
        const Bytes bytes = f.build();
        const oleparse::OLEFile file = buildOk(bytes);
        const oleparse::Directory* d = file.FindStreamByName(c.sought);
        EXPECT_EQ(d != nullptr, c.found) << file.Directory[1].Name;
        if (d != nullptr) {
            EXPECT_EQ(d->Index, 1u);
        }
    }
}

// A project root with a form's designer storage before the VBA storage, as
// an office suite saves a project with a form: the storage and the module
// stream in the VBA storage bear the same name.
TEST(CompoundDirectory, StorageOfEachEntryFromTheLinks) {
    RawCfb f = minimal();
    f.fat(0, 1, 2);
    f.fat(0, 2, END);
    f.links(1, 0, FREE, FREE, 2);
    f.entry(1, 1, u"UserForm1", 0, 0, 1);
    f.links(1, 1, FREE, FREE, 5);
    f.entry(1, 2, u"PROJECT", END, 0);
    f.links(1, 2, 1, 3, FREE);
    f.entry(1, 3, u"VBA", 0, 0, 1);
    f.links(1, 3, FREE, FREE, 6);
    f.entry(2, 0, u"M", END, 0);  // no link reaches it
    f.links(2, 0, FREE, FREE, FREE);
    f.entry(2, 1, u"f", END, 0);
    f.links(2, 1, 1, FREE, FREE);  // back to its own storage: seen already
    f.entry(2, 2, u"dir", END, 0);
    f.links(2, 2, 7, FREE, FREE);
    f.entry(2, 3, u"UserForm1", END, 0);
    f.links(2, 3, FREE, 6, FREE);  // a loop back to dir
    const Bytes bytes = f.build();
    const oleparse::OLEFile file = buildOk(bytes);
    ASSERT_EQ(file.Directory.size(), 8u);
    const std::optional<uint32_t> parents[] = {std::nullopt, 0, 0, 0, std::nullopt, 1, 3, 3};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(file.Parent(i), parents[i]) << i;

    EXPECT_EQ(file.FindStreamByName(u"USERFORM1")->Index, 1u);
    const oleparse::StreamNames vba = file.StreamsOf(3);
    ASSERT_NE(vba.Find(u"userform1"), nullptr);
    EXPECT_EQ(vba.Find(u"userform1")->Index, 7u);
    EXPECT_EQ(vba.Find(u"DIR")->Index, 6u);
    EXPECT_EQ(vba.Find(u"M"), nullptr);
    EXPECT_EQ(vba.Find(u"f"), nullptr);
    EXPECT_EQ(file.StreamsOf(1).Find(u"F")->Index, 5u);
    // Without a storage every stream of the file, and only streams.
    const oleparse::StreamNames all = file.StreamsOf(std::nullopt);
    EXPECT_EQ(all.Find(u"UserForm1")->Index, 7u);
    EXPECT_EQ(all.Find(u"m")->Index, 4u);
    EXPECT_EQ(all.Find(u"VBA"), nullptr);
}

TEST(CompoundDirectory, EntryShorterThan126BytesIsAnError) {
    const Bytes b(125, 0);
    EXPECT_FALSE(oleparse::NewDirectory(b, 0).ok());
    const Bytes c(126, 0);
    EXPECT_TRUE(oleparse::NewDirectory(c, 0).ok());
}

TEST(DecodeUnicode, ReadsTheUtf8FormAsWindows1252) {
    struct Case {
        Bytes in;
        std::string out;
    };
    const Case cases[] = {
        {{0x4D, 0x00, 0x31, 0x00}, "M1"},
        {{0xE9, 0x00}, "\xC3\x83\xC2\xA9"},                       // é gives Ã©
        {{0xFF, 0xFE}, "\xC3\xAF\xC2\xBB\xC2\xBF"},               // U+FEFF kept, not a mark
        {{0x41, 0x00, 0x42}, "A\xC3\xAF\xC2\xBF\xC2\xBD"},        // odd byte: U+FFFD
        {{0x00, 0xD8, 0x41, 0x00}, "\xC3\xAF\xC2\xBF\xC2\xBD" "A"},  // unpaired surrogate
        {{0x81, 0x00}, "\xC3\x82\xEF\xBF\xBD"},                   // C2 81: Â and an undefined byte
        {{0xAC, 0x20}, "\xC3\xA2\xE2\x80\x9A\xC2\xAC"},           // € gives â‚¬
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(oleparse::decodeUnicode(c.in, 1252), c.out);
    EXPECT_EQ(oleparse::decodeUnicode(Bytes{0xE9, 0x00}, 932), oleparse::decodeUnicode(Bytes{0xE9, 0x00}, 1252));
}

}  // namespace
