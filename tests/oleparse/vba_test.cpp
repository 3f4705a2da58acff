// VBA project records and the decompressor: module types from the PROJECT
// text, the record tests and their error texts, failures, and the stated
// decompression inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cfb_builder.hpp"
#include "oleparse/oleparse.hpp"

namespace {

using oletest::Bytes;
using oletest::DirSpec;

// Each int is cast to uint8_t, so only its low eight bits are kept; the values are meant to lie in
// 0..255.
Bytes hex(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// Turns decompressed bytes into a std::string, so a result can be compared with the expected
// string literal and printed readably when a case fails.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Each case checks two things: what DecompressStream returns and what it writes to stdout. An
// empty printed string means the call must write nothing, as in the successful cases.
TEST(DecompressStream, StatedInputs) {
    struct Case {
        const char* name;
        Bytes in;
        std::string out;
        std::string printed;
    };
    const Case cases[] = {
        {"one literal", hex({0x01, 0x03, 0xB0, 0x00, 0x41}), "A", ""},
        {"copy overlapping its own output", hex({0x01, 0x04, 0xB0, 0x04, 0x61, 0x62, 0x01, 0x10}), "ababab", ""},
        {"signature only", hex({0x01}), "", ""},
        {"wrong signature", hex({0x02, 0x03, 0xB0, 0x00, 0x41}), "", "invalid signature byte 02"},
        {"wrong signature, upper-case hex", hex({0xAB}), "", "invalid signature byte AB"},
        {"compressed chunk that says 4096 bytes", hex({0x01, 0xFD, 0xBF, 0x00, 0x41}), "", ""},
    };
    for (const Case& c : cases) {
        // The capture starts before every call and GetCapturedStdout ends it, so one case's
        // message never leaks into the next case's check.
        testing::internal::CaptureStdout();
        // A wrong signature byte does not throw: it prints the message and yields an empty result.
        // The Failures test shows which inputs throw instead.
        const std::vector<uint8_t> out = oleparse::DecompressStream(c.in);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(text(out), c.out) << c.name;
    }
}

// Each of these inputs must raise oleparse::Failure rather than return a partial or empty result.
TEST(DecompressStream, Failures) {
    struct Case {
        const char* name;
        Bytes in;
    };
    const Case cases[] = {
        {"no bytes", {}},
        {"chunk header cut off", hex({0x01, 0x03})},
        {"copy token cut off by the input", hex({0x01, 0x03, 0xB0, 0x01, 0x00})},
        {"copy source before the output", hex({0x01, 0x03, 0xB0, 0x01, 0x00, 0x00})},
        {"raw chunk with fewer than 4096 bytes", Bytes{0x01, 0xFF, 0x3F, 0x00}},
    };
    // The cast to void drops the returned vector, since EXPECT_THROW only needs the call as a
    // statement.
    for (const Case& c : cases) EXPECT_THROW((void)oleparse::DecompressStream(c.in), oleparse::Failure) << c.name;
}

// A chunk header built by ORing 0x3000 with the given size bits, written through add16, followed
// by exactly 4096 copies of fill whatever those bits say.
Bytes rawChunk(uint16_t sizeBits, uint8_t fill) {
    Bytes b;
    oletest::add16(b, static_cast<uint16_t>(0x3000 | sizeBits));
    b.insert(b.end(), 4096, fill);
    return b;
}

// Three different size fields in the raw chunk's header all give 4096 output bytes. The compressed
// chunk that follows reaches back into that output, so its five copied bytes are 'r' and the total
// is 4096 + 5 = 4101.
TEST(DecompressStream, RawChunksAreAlways4096BytesAndTokensReachBackIntoThem) {
    for (uint16_t bits : {0xFFD, 0xFFE, 0xFFF}) {
        Bytes in{0x01};
        const Bytes raw = rawChunk(bits, 'r');
        in.insert(in.end(), raw.begin(), raw.end());
        // A compressed chunk whose first token copies 5 bytes from offset 3,
        // back in the raw chunk's output.
        const Bytes second = hex({0x04, 0xB0, 0x01, 0x02, 0x20});
        in.insert(in.end(), second.begin(), second.end());
        const std::vector<uint8_t> out = oleparse::DecompressStream(in);
        // ASSERT stops the test on a wrong size, so out.back() is never read from an empty vector.
        ASSERT_EQ(out.size(), 4096u + 5u) << bits;
        EXPECT_EQ(out.back(), 'r');
    }
}

// Corrupting the second chunk's header ends decoding at that chunk without a throw: the first 4096
// bytes come back. The untouched copy of the same stream still decodes in full.
TEST(DecompressStream, BadChunkHeaderCutsOnlyThisStream) {
    Bytes data(5000);
    // i * 7 wraps modulo 256, so the 5000 bytes vary instead of repeating a single value.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const Bytes whole = oletest::compressLiterals(data);
    Bytes bad = whole;
    // The second chunk's header: compressed with the size 4098.
    const size_t second = 1 + 2 + 4096;
    bad[second] = 0xFF;
    bad[second + 1] = 0xBF;
    const std::vector<uint8_t> cut = oleparse::DecompressStream(bad);
    EXPECT_EQ(cut, Bytes(data.begin(), data.begin() + 4096));
    EXPECT_EQ(oleparse::DecompressStream(whole), data);
}

// copytoken_help takes how many bytes the current chunk has already produced and returns the split
// of a 16-bit token. For example, 16 still gives 4 offset bits and length mask 0x0FFF, while 17
// gives 5 bits and 0x07FF. At 65536 the offset takes all 16 bits and the length mask is 0.
TEST(DecompressStream, CopyTokenWidthGrowsWithTheChunkOutput) {
    struct Case {
        uint64_t difference;
        uint32_t bits;
        uint16_t lengthMask;
    };
    const Case cases[] = {{0, 4, 0x0FFF},      {1, 4, 0x0FFF},     {16, 4, 0x0FFF}, {17, 5, 0x07FF},
                          {4096, 12, 0x000F}, {4097, 13, 0x0007}, {65536, 16, 0}, {70000, 17, 0}};
    for (const Case& c : cases) {
        const oleparse::CopyToken t = oleparse::copytoken_help(c.difference);
        EXPECT_EQ(t.bitCount, c.bits) << c.difference;
        EXPECT_EQ(t.lengthMask, c.lengthMask) << c.difference;
        // The offset mask must be the exact complement of the length mask, so together the two
        // masks cover all 16 bits of a token with no overlap.
        EXPECT_EQ(t.offsetMask, static_cast<uint16_t>(~c.lengthMask)) << c.difference;
    }
}

TEST(DecompressStream, LiteralContainersReadBackWhole) {
    // The fixed seed makes the 10,000 bytes the same on every run. That is more than two 4096-byte
    // chunks, so chunk boundaries are crossed.
    std::mt19937 rng(12);
    Bytes data(10000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(oleparse::DecompressStream(oletest::compressLiterals(data)), data);
}

// A compound file holding a PROJECT text, a dir stream made from spec and
// the module stream "M" (literal-compressed source after 4 cache bytes).
struct Project {
    // By default the PROJECT text lists Module1 on one Module line.
    std::string projectText = "Module=Module1\r\n";
    DirSpec dir;
    std::string source = "Sub A()\r\nEnd Sub\r\n";
    // This name matches the stream name "M" that mod() gives every module, so by default each
    // module finds this stream.
    std::u16string moduleStream = u"M";
    bool withProject = true;
    bool withDir = true;
    // When set, these bytes become the dir stream exactly as given; the records built from dir are
    // neither used nor compressed.
    std::optional<Bytes> dirStream;  // in place of the compressed records

    // The module stream is four cache bytes followed by the literal-compressed source. Streams are
    // added in the order PROJECT, dir, module, and PROJECT or dir is left out when its flag is
    // false.
    Bytes build() const {
        // These four bytes fill the gap before text offset 4, the default offset that mod() gives.
        Bytes module = {'c', 'a', 'c', 'h'};
        const Bytes code = oletest::compressLiterals(oletest::bytesOf(source));
        module.insert(module.end(), code.begin(), code.end());
        std::vector<std::pair<std::u16string, Bytes>> streams;
        if (withProject) streams.emplace_back(u"PROJECT", oletest::bytesOf(projectText));
        if (withDir) streams.emplace_back(u"dir", dirStream ? *dirStream : oletest::compressLiterals(oletest::dirRecords(dir)));
        streams.emplace_back(moduleStream, module);
        return oletest::simpleCfb(streams);
    }
};

// Every module built here names stream "M", and its default text offset 4 skips the cache bytes
// written by build().
DirSpec::Module mod(std::string name, uint32_t offset = 4) { return {std::move(name), "M", offset}; }

// The VBA storage makes the project: without PROJECT its modules are read
// all the same, with no types.
TEST(VbaProject, ModuleTypesFromTheProjectText) {
    for (const bool withProject : {true, false}) {
        Project p;
        p.withProject = withProject;
        // The text mixes plain lines with awkward ones: a key followed by a space, an empty key,
        // an unknown section, one name listed first as Module and then as Document, a padded line,
        // and lines after [Host Extender Info]. The types table below fixes the outcome for each.
        p.projectText =
            "ID=\"{1}\"\r\nDocument=ThisDocument/&H00000000\r\nModule=Module1\r\nBaseClass=UserForm1\r\n"
            "Class=Class1\r\nModule =Module2\r\n=Module4\r\n[Odd]\r\nModule=Twice\r\nDocument=Twice\r\n"
            "  Module=Padded  \r\n\r\n[Host Extender Info]\r\nModule=Module3\r\n";
        // All nine modules read the same stream at offset 4, so each one decodes to the same
        // source.
        for (const char* n : {"ThisDocument", "Module1", "UserForm1", "Class1", "Module2", "Module3", "Module4", "Twice", "Padded"})
            p.dir.modules.push_back(mod(n));
        const Bytes bytes = p.build();
        const auto file = oleparse::NewOLEFile(bytes);
        ASSERT_TRUE(file.ok());
        const auto modules = oleparse::ExtractMacros(*file);
        ASSERT_TRUE(modules.ok()) << modules.error();
        ASSERT_EQ(modules->size(), 9u);
        // The order follows the dir modules, not the PROJECT lines. Per this table, Twice ends up
        // cls, Padded is trimmed to bas, and Module2 and Module3 get no type.
        const char* types[] = {"cls", "bas", "frm", "", "", "", "", "cls", "bas"};
        for (size_t i = 0; i < 9; ++i)
            EXPECT_EQ((*modules)[i].Type, withProject ? types[i] : "") << (*modules)[i].ModuleName;
        EXPECT_EQ((*modules)[0].ModuleName, "ThisDocument");
        EXPECT_EQ((*modules)[0].StreamName, "M");
        EXPECT_EQ((*modules)[8].Code, p.source);
    }
}

// Each case changes one field of a valid project. ExtractMacros must then return an error, not
// throw, with exactly this text.
TEST(VbaProject, RecordErrorsInTheirOrder) {
    struct Case {
        const char* error;
        std::function<void(Project&)> change;
    };
    const Case cases[] = {
        {"missing dir stream", [](Project& p) { p.withDir = false; }},
        {"missing dir stream", [](Project& p) { p.withDir = false; p.withProject = false; }},
        {"invalid PROJECTSYSKIND_SysKind 0004", [](Project& p) { p.dir.sysKind = 4; }},
        {"PROJECTNAME_SizeOfProjectName value not in range: 0", [](Project& p) { p.dir.projectNameSize = 0; }},
        {"PROJECTNAME_SizeOfProjectName value not in range: 129", [](Project& p) { p.dir.projectNameSize = 129; }},
        {"PROJECTDOCSTRING_SizeOfDocString value not in range: 2001", [](Project& p) { p.dir.docStringSize = 2001; }},
        {"PROJECTDOCSTRING_SizeOfDocStringUnicode is not even", [](Project& p) { p.dir.docStringUnicodeSize = 3; }},
        {"PROJECTHELPFILEPATH_SizeOfHelpFile1 value not in range: 261",
         [](Project& p) { p.dir.helpFile1Size = 261; p.dir.helpFile1 = std::string(261, 'h'); }},
        {"PROJECTHELPFILEPATH_SizeOfHelpFile1 does not equal PROJECTHELPFILEPATH_SizeOfHelpFile2",
         [](Project& p) {
             // Each declared size matches its string, so only the size mismatch between the two
             // help files is wrong.
             p.dir.helpFile1Size = 2; p.dir.helpFile1 = "ab";
             p.dir.helpFile2Size = 3; p.dir.helpFile2 = "abc";
         }},
        {"PROJECTHELPFILEPATH_HelpFile1 does not equal PROJECTHELPFILEPATH_HelpFile2",
         [](Project& p) {
             // Here the sizes agree and the bytes differ, so the check that compares the contents
             // is reached.
             p.dir.helpFile1Size = 2; p.dir.helpFile1 = "ab";
             p.dir.helpFile2Size = 2; p.dir.helpFile2 = "ac";
         }},
        {"PROJECTCONSTANTS_SizeOfConstants value not in range: 1016", [](Project& p) { p.dir.constantsSize = 1016; }},
        {"PROJECTCONSTANTS_SizeOfConstantsUnicode is not even", [](Project& p) { p.dir.constantsUnicodeSize = 1; }},
        {"invalid or unknown check Id 0010", [](Project& p) { p.dir.referenceId = 0x0010; }},
        // After the optional PROJECTCOMPATVERSION record the walk stays in
        // step: every later test still sees its own field.
        {"invalid PROJECTSYSKIND_SysKind 0004", [](Project& p) { p.dir.compat004A = true; p.dir.sysKind = 4; }},
        {"PROJECTNAME_SizeOfProjectName value not in range: 129",
         [](Project& p) { p.dir.compat004A = true; p.dir.projectNameSize = 129; }},
        {"PROJECTCONSTANTS_SizeOfConstants value not in range: 1016",
         [](Project& p) { p.dir.compat004A = true; p.dir.constantsSize = 1016; }},
        {"invalid or unknown check Id 0010", [](Project& p) { p.dir.compat004A = true; p.dir.referenceId = 0x0010; }},
        // The earlier test wins when two records are wrong.
        {"invalid PROJECTSYSKIND_SysKind 0007", [](Project& p) { p.dir.sysKind = 7; p.dir.constantsSize = 5000; }},
    };
    for (const Case& c : cases) {
        // A fresh Project for each case keeps one case's change out of the next.
        Project p;
        p.dir.modules.push_back(mod("Module1"));
        c.change(p);
        const Bytes bytes = p.build();
        const auto file = oleparse::NewOLEFile(bytes);
        ASSERT_TRUE(file.ok());
        const auto modules = oleparse::ExtractMacros(*file);
        // ASSERT stops the test on an unexpected success, so error() is read only on a failed
        // result.
        ASSERT_FALSE(modules.ok()) << c.error;
        EXPECT_EQ(modules.error(), c.error);
    }
}

// Each case states how many modules are listed, and every listed module must still decode to the
// full source.
TEST(VbaProject, ModuleRecordsAndSources) {
    struct Case {
        const char* name;
        std::vector<DirSpec::Module> modules;
        size_t listed;
    };
    const Case cases[] = {
        {"text offset equal to the stream length skips the module", {mod("A"), mod("AtEnd", 0xFFFF)}, 1},
        {"an unexpected id ends the module's records", {{"A", "M", 4, true, true, 0x0099}, mod("B")}, 2},
        {"a record whose place has passed ends them too", {{"A", "M", 4, true, true, 0x0047}, mod("B")}, 2},
        {"no stream record matches the first entry without a name", {{"A", "", 4, false, true}}, 1},
        {"no modules", {}, 0},
    };
    for (const Case& c : cases) {
        Project p;
        p.dir.modules = c.modules;
        // A lone module without a stream record is paired with a stream whose name is empty, the
        // entry it is expected to match.
        if (c.modules.size() == 1 && !c.modules[0].streamRecord) p.moduleStream = u"";
        // This first build only measures the module stream's length.
        const Bytes probe = p.build();
        // Put the offset of "AtEnd" at the module stream's real length.
        const auto probeFile = oleparse::NewOLEFile(probe);
        ASSERT_TRUE(probeFile.ok());
        const uint32_t length = static_cast<uint32_t>(probeFile->GetStream(3).size());
        for (DirSpec::Module& m : p.dir.modules) {
            // A module given offset 0xFFFF gets the measured length, so its text would start
            // exactly at the stream's end. The first case expects such a module to be skipped.
            if (m.offset == 0xFFFF) m.offset = length;
        }
        // The file is rebuilt so that the dir records carry the corrected offsets.
        const Bytes bytes = p.build();
        const auto file = oleparse::NewOLEFile(bytes);
        ASSERT_TRUE(file.ok());
        const auto modules = oleparse::ExtractMacros(*file);
        ASSERT_TRUE(modules.ok()) << c.name << ": " << modules.error();
        EXPECT_EQ(modules->size(), c.listed) << c.name;
        // Module B, which follows a module whose records were cut short, must still decode like
        // the others.
        for (const oleparse::VBAModule& m : *modules) EXPECT_EQ(m.Code, p.source) << c.name;
    }
}

// The directory holds names in UTF-16, the MODULESTREAMNAME record in the
// project code page and in UTF-16: the UTF-16 bytes find the stream, the
// code-page bytes where there are none or they find nothing. Either finds
// it in any case, as the compound format compares names.
TEST(VbaProject, ModuleStreamFoundByItsUnicodeOrItsCodePageName) {
    // Writes each UTF-16 code unit as its low byte followed by its high byte.
    const auto utf16 = [](std::u16string_view name) {
        std::string b;
        for (char16_t c : name) {
            b += static_cast<char>(c & 0xFF);
            b += static_cast<char>(c >> 8);
        }
        return b;
    };
    struct Case {
        const char* name;
        uint16_t codePage;
        std::string mbcs;
        std::string unicode;
        std::u16string directoryName;
        bool found;
    };
    const Case cases[] = {
        {"Cyrillic, code page 1251", 1251, "\xCC\xEE\xE4\xF3\xEB\xFC\x31", utf16(u"Модуль1"), u"Модуль1", true},
        {"accented, code page 1252", 1252, "M\xF3" "dulo_\xC9t\xE9", utf16(u"Módulo_Été"), u"Módulo_Été", true},
        {"no Unicode bytes: the code-page name serves", 1252, "Module1", "", u"Module1", true},
        {"no Unicode bytes, code page 1251", 1251, "\xCC\xEE\xE4\xF3\xEB\xFC\x31", "", u"Модуль1", true},
        {"no Unicode bytes, code page 932", 932, "\x83\x82\x83\x57\x83\x85\x81\x5B\x83\x8B", "", u"モジュール", true},
        {"no Unicode bytes, and they are not code page 1252", 1252, "\xCC\xEE\xE4\xF3\xEB\xFC\x31", "",
         u"Модуль1", false},
        {"no Unicode bytes, in another case", 1251, "\xEC\xEE\xE4\xF3\xEB\xFC\x31", "", u"МОДУЛЬ1", true},
        {"Unicode bytes in another case", 1252, "Module1", utf16(u"MODULE1"), u"module1", true},
        {"Unicode bytes name another stream: the code-page name serves", 1252, "Module1", utf16(u"Other"),
         u"Module1", true},
        {"neither names the stream", 1252, "Module2", utf16(u"Other"), u"Module1", false},
        {"an unknown code page reads ASCII", 1, "Module1", "", u"Module1", true},
        {"names as long as an entry holds", 1252, std::string(32, 'N'), utf16(std::u16string(32, u'N')),
         std::u16string(32, u'N'), true},
        {"the same without Unicode bytes", 1252, std::string(32, 'N'), "", std::u16string(32, u'N'), true},
    };
    for (const Case& c : cases) {
        Project p;
        // The directory entry holds the UTF-16 name. The MODULESTREAMNAME record holds the
        // code-page bytes, plus the Unicode bytes when a case gives them.
        p.moduleStream = c.directoryName;
        p.dir.codePage = c.codePage;
        p.dir.modules = {{"A", c.mbcs, 4}};
        p.dir.modules[0].streamUnicode = c.unicode;
        const Bytes bytes = p.build();
        const auto file = oleparse::NewOLEFile(bytes);
        ASSERT_TRUE(file.ok());
        // When no name finds the stream, ExtractMacros throws Failure rather than returning an
        // error.
        if (!c.found) {
            EXPECT_THROW((void)oleparse::ExtractMacros(*file), oleparse::Failure) << c.name;
            continue;
        }
        const auto modules = oleparse::ExtractMacros(*file);
        ASSERT_TRUE(modules.ok()) << c.name << ": " << modules.error();
        ASSERT_EQ(modules->size(), 1u) << c.name;
        EXPECT_EQ((*modules)[0].Code, p.source) << c.name;
    }
}

// Each case must throw Failure. Only the wrong dir signature prints anything, the same text
// DecompressStream prints when it is called directly.
TEST(VbaProject, ReadsThatFail) {
    struct Case {
        const char* name;
        std::function<void(Project&)> change;
        const char* printed;
    };
    const Case cases[] = {
        {"module stream not in the directory", [](Project& p) { p.dir.modules = {{"A", "Nowhere", 4}}; }, ""},
        {"no stream record, and no stream without a name: only an unused slot has none",
         [](Project& p) { p.dir.modules = {{"A", "", 4, false, true}}; }, ""},
        {"text offset beyond the stream", [](Project& p) { p.dir.modules = {mod("A", 100000)}; }, ""},
        {"dir data cut short",
         [](Project& p) {
             Bytes d = oletest::dirRecords(p.dir);
             // Dropping the last 20 bytes of the records and then compressing them gives a dir
             // stream that decompresses but whose records end early.
             d.resize(d.size() - 20);
             p.dirStream = oletest::compressLiterals(d);
         },
         ""},
        {"dir stream with a wrong signature byte", [](Project& p) { p.dirStream = hex({0x02, 0x00}); },
         "invalid signature byte 02"},
    };
    for (const Case& c : cases) {
        Project p;
        p.dir.modules.push_back(mod("Module1"));
        c.change(p);
        const Bytes bytes = p.build();
        const auto file = oleparse::NewOLEFile(bytes);
        ASSERT_TRUE(file.ok());
        testing::internal::CaptureStdout();
        EXPECT_THROW((void)oleparse::ExtractMacros(*file), oleparse::Failure) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
    }
}

// 3000 modules each point at one 4000-byte source. The work spent must grow linearly with the
// module count, and a file opened with a work limit must stop within that limit.
TEST(VbaProject, ModulesNamingOneStreamAgainAndAgainRunOutOfWork) {
    Project p;
    p.source.assign(4000, 'x');
    for (int i = 0; i < 3000; ++i) p.dir.modules.push_back(mod("M" + std::to_string(i)));
    const Bytes bytes = p.build();
    {
        const auto file = oleparse::NewOLEFile(bytes);
        ASSERT_TRUE(file.ok());
        const uint64_t before = file->WorkSpent();
        const auto modules = oleparse::ExtractMacros(*file);
        ASSERT_TRUE(modules.ok());
        EXPECT_EQ(modules->size(), 3000u);
        // Each module costs its stream's sectors once and its source once.
        const uint64_t perModule = 10 * 512 + (2 + 4000 + 4000 / 8 + 1);
        EXPECT_LE(file->WorkSpent() - before, 3000 * perModule + 64 * 1024);
    }
    // A limit of 1,048,576 units is far below that total, so the limit is hit partway through the
    // modules.
    const auto limited = oleparse::NewOLEFile(bytes, 1 << 20);
    ASSERT_TRUE(limited.ok());
    EXPECT_THROW((void)oleparse::ExtractMacros(*limited), oleparse::Failure);
    // Even though the read fails, the work counted must never pass the limit.
    EXPECT_LE(limited->WorkSpent(), uint64_t{1} << 20);
}

}  // namespace
