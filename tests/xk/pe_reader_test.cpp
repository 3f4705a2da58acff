/*
 * Exercises pe::parse, pe::forEachImport and pe::readHeaders on fixture executables loaded through
 * PeBytes. PeBytes holds the file bytes and gives the offsets of the file header, the optional
 * header and each 40-byte section header, so single fields can be patched in place. Each test or
 * case loads its own fresh copy, patches it, parses the buffer and then checks acceptance, section
 * names, raw-data spans or imported names. The acceptance table pairs each patch with the expected
 * outcome, often as two rows on either side of one limit. The import tests find the first import
 * descriptor by walking the section table themselves, then aim its fields just inside or just
 * outside the raw data of the section that holds it.
 */
#include "pe/pe.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "xk/pe_fixture.hpp"

namespace {

using pe_test::PeBytes;

// Returns the names in section-table order, so a whole table can be checked with one vector
// comparison.
std::vector<std::string> sectionNames(const pe::Image& img) {
    std::vector<std::string> out;
    for (const auto& s : img.sections) out.push_back(s.name);
    return out;
}

TEST(PeReader, ReadsRealMinGWFiles) {
    // The PE32+ fixture keeps its COFF symbol table, whose auxiliary records
    // would fail a name look-up if they were taken for symbols, and names one
    // section through the string table.
    PeBytes pe64("pe64-few-keys.exe");
    // The parsed image refers into pe64.b (see the pointer check below), so that buffer has to
    // outlive img.
    const auto img = pe::parse(pe64.b);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->optional, pe::OptionalHeaderKind::Pe32Plus);
    EXPECT_EQ(sectionNames(*img), (std::vector<std::string>{".text", ".data", ".rdata", ".fixturedata", ".pdata",
                                                            ".xdata", ".bss", ".idata", ".CRT", ".tls", ".rsrc",
                                                            ".reloc"}));
    // .bss has no raw data; .rsrc is 512 bytes at 0x9c00 (pefile).
    EXPECT_TRUE(img->sections[6].data.empty());
    EXPECT_EQ(img->sections[10].data.size(), 512u);
    // Section data is a view into the input buffer, not a copy: its pointer must equal the buffer
    // start plus the section's raw offset.
    EXPECT_EQ(img->sections[10].data.data(), pe64.b.data() + 0x9c00);

    PeBytes pe32("pe32-all-keys.exe");
    const auto img32 = pe::parse(pe32.b);
    ASSERT_TRUE(img32) << img32.error();
    EXPECT_EQ(img32->optional, pe::OptionalHeaderKind::Pe32);
    // Sixteen directories of 8 bytes after the 96-byte fixed part make up the 224-byte PE32
    // optional header, the same size firstDescriptor below tests for.
    EXPECT_EQ(img32->numberOfRvaAndSizes, 16u);
    // The eight-character ".eh_fram" fills the whole short name field and comes back as stored.
    EXPECT_EQ(sectionNames(*img32), (std::vector<std::string>{".text", ".data", ".rdata", ".eh_fram", ".bss",
                                                              ".idata", ".CRT", ".tls", ".rsrc", ".reloc"}));
}

// One row of the acceptance table: a label shown on failure, the fixture to load, the in-place
// edit, and whether parse must succeed.
struct Patch {
    const char* what;
    const char* fixture;
    std::function<void(PeBytes&)> apply;
    bool accepted;
};

// TEST_P needs this empty fixture class; the rows reach it from kPatches through
// INSTANTIATE_TEST_SUITE_P.
class PeAcceptance : public ::testing::TestWithParam<Patch> {};

TEST_P(PeAcceptance, RefusesOrAccepts) {
    const Patch& p = GetParam();
    // A fresh PeBytes per row keeps one row's edit out of every other row.
    PeBytes pe(p.fixture);
    p.apply(pe);
    const auto img = pe::parse(pe.b);
    // The parser's error text is read and appended only on the failing branch.
    EXPECT_EQ(img.ok(), p.accepted) << p.what << (img ? "" : ": " + img.error());
}

// Edits are made relative to the PeBytes helpers. fileHeader()+8 and +12 are the COFF symbol table
// pointer and symbol count, and +16 is SizeOfOptionalHeader. optionalHeader()+92 is the directory
// count of a PE32 header, and 0x3C holds the offset of the PE signature. Rows about the symbol and
// string tables use the PE32+ fixture because it keeps them.
const Patch kPatches[] = {
    {"shorter than 96 bytes", "pe32-ordinal-only.exe", [](PeBytes& pe) { pe.b.resize(95); }, false},
    {"no PE signature", "pe32-ordinal-only.exe", [](PeBytes& pe) { pe.b[pe.fileHeader() - 4] = 'N'; }, false},
    {"signature offset past the end", "pe32-ordinal-only.exe", [](PeBytes& pe) { pe.set32(0x3C, 0xFFFFFFF0); },
     false},
    {"unknown Machine", "pe32-ordinal-only.exe", [](PeBytes& pe) { pe.set16(pe.fileHeader(), 0x1234); }, false},
    {"Machine 0", "pe32-ordinal-only.exe", [](PeBytes& pe) { pe.set16(pe.fileHeader(), 0); }, true},
    {"Machine ARM64", "pe32-ordinal-only.exe", [](PeBytes& pe) { pe.set16(pe.fileHeader(), 0xAA64); }, true},
    {"Machine RISC-V 128", "pe32-ordinal-only.exe", [](PeBytes& pe) { pe.set16(pe.fileHeader(), 0x5128); }, true},
    {"bare COFF file, no MZ", "pe32-ordinal-only.exe",
     [](PeBytes& pe) { pe.b.erase(pe.b.begin(), pe.b.begin() + static_cast<std::ptrdiff_t>(pe.fileHeader())); },
     true},
    {"symbol table past the end", "pe64-few-keys.exe",
     [](PeBytes& pe) { pe.set32(pe.fileHeader() + 8, static_cast<uint32_t>(pe.b.size())); }, false},
    {"string table cut short", "pe64-few-keys.exe", [](PeBytes& pe) { pe.b.resize(pe.b.size() - 1); }, false},
    {"empty string table leaves long names unreadable", "pe64-few-keys.exe",
     [](PeBytes& pe) {
         // The string table starts right after the symbol table, at its pointer plus 18 bytes per
         // symbol. Setting its 4-byte size field to 4 leaves it holding only that field, so the
         // section named through it can no longer be resolved.
         const size_t st = pe.u32(pe.fileHeader() + 8) + 18 * pe.u32(pe.fileHeader() + 12);
         pe.set32(st, 4);
     },
     false},
    {"no symbol table pointer: the symbol count is not looked at", "pe32-ordinal-only.exe",
     [](PeBytes& pe) { pe.set32(pe.fileHeader() + 12, 0xFFFFFFF); }, true},
    {"optional header Magic 0x10C", "pe32-ordinal-only.exe", [](PeBytes& pe) { pe.set16(pe.optionalHeader(), 0x10C); },
     false},
    {"PE32 Magic in a 240-byte header (112 + 8 x 16)", "pe64-few-keys.exe",
     [](PeBytes& pe) { pe.set16(pe.optionalHeader(), 0x10B); }, false},
    {"directory count does not match the size", "pe32-ordinal-only.exe",
     [](PeBytes& pe) { pe.set32(pe.optionalHeader() + 92, 15); }, false},
    {"optional header shorter than its fixed part", "pe32-ordinal-only.exe",
     [](PeBytes& pe) { pe.set16(pe.fileHeader() + 16, 88); }, false},
    {"no optional header", "pe32-ordinal-only.exe",
     [](PeBytes& pe) {
         // The section table moves up to where the optional header was.
         const size_t from = pe.section(0), to = pe.optionalHeader();
         // Copies every 40-byte section header down over the optional header; the bytes after the
         // moved table keep their old contents.
         std::copy(pe.b.begin() + static_cast<std::ptrdiff_t>(from),
                   pe.b.begin() + static_cast<std::ptrdiff_t>(from + 40 * pe.numberOfSections()),
                   pe.b.begin() + static_cast<std::ptrdiff_t>(to));
         // With SizeOfOptionalHeader 0, the section table has to be found directly after the file
         // header, which is where it now is.
         pe.set16(pe.fileHeader() + 16, 0);
     },
     true},
    {"section table past the end", "pe32-ordinal-only.exe", [](PeBytes& pe) { pe.setNumberOfSections(0xFFFF); },
     false},
    {"long name past the string table", "pe64-few-keys.exe",
     [](PeBytes& pe) { pe.setName(pe.sectionNamed("/4"), "/999999"); }, false},
    {"long name that is no number", "pe64-few-keys.exe",
     [](PeBytes& pe) { pe.setName(pe.sectionNamed("/4"), "/4x"); }, false},
    {"relocations past the end", "pe32-ordinal-only.exe",
     [](PeBytes& pe) {
         // Two 10-byte relocation entries need 20 bytes. Starting 19 bytes before the end, the
         // second entry runs one byte past the file, so parse must refuse.
         pe.set16(pe.section(0) + PeBytes::kNumberOfRelocations, 2);
         pe.set32(pe.section(0) + PeBytes::kPointerToRelocations, static_cast<uint32_t>(pe.b.size() - 19));
     },
     false},
    {"relocations that fit", "pe32-ordinal-only.exe",
     [](PeBytes& pe) {
         // Starting 20 bytes before the end, the two entries finish exactly at the last byte,
         // which is the accepted side of the same limit.
         pe.set16(pe.section(0) + PeBytes::kNumberOfRelocations, 2);
         pe.set32(pe.section(0) + PeBytes::kPointerToRelocations, static_cast<uint32_t>(pe.b.size() - 20));
     },
     true},
    {"raw data past the end is no refusal", "pe32-ordinal-only.exe",
     [](PeBytes& pe) { pe.set32(pe.section(0) + PeBytes::kSizeOfRawData, 0x7FFFFFFF); }, true},
};

// Runs RefusesOrAccepts once for each kPatches row.
INSTANTIATE_TEST_SUITE_P(Patched, PeAcceptance, ::testing::ValuesIn(kPatches));

// Sections whose raw data cannot be taken from the file are still accepted, but they come back
// with empty data.
TEST(PeReader, UnreadableRawDataIsEmpty) {
    PeBytes pe("pe32-ordinal-only.exe");
    pe.set32(pe.section(0) + PeBytes::kPointerToRawData, 0);  // SizeOfRawData stays 512
    // A raw size equal to the whole file length runs past the end from any raw offset above zero.
    pe.set32(pe.section(1) + PeBytes::kSizeOfRawData, static_cast<uint32_t>(pe.b.size()));
    const auto img = pe::parse(pe.b);
    ASSERT_TRUE(img) << img.error();
    EXPECT_TRUE(img->sections[0].data.empty());
    EXPECT_TRUE(img->sections[1].data.empty());
    // Section 2 is untouched and keeps its 512 bytes, showing that the edits stay local to the
    // sections they hit.
    EXPECT_EQ(img->sections[2].data.size(), 512u);
}

// Parses the bytes and returns each imported function as "function:dll" in walk order. A parse
// failure is recorded as a test failure and gives an empty list. A walk failure keeps the names
// gathered before it and, when failure is given, stores its message there.
std::vector<std::string> importedSymbols(const std::vector<uint8_t>& bytes, std::string* failure = nullptr) {
    std::vector<std::string> out;
    const auto img = pe::parse(bytes);
    EXPECT_TRUE(img);
    if (!img) return out;
    const auto walked = pe::forEachImport(*img, [&](std::string_view fn, std::string_view dll) {
        out.push_back(std::string(fn) + ":" + std::string(dll));
    });
    if (!walked && failure) *failure = walked.error();
    return out;
}

TEST(PeImports, SymbolsInDescriptorOrder) {
    // pefile: KERNEL32.dll (19), msvcrt.dll (35), USER32.dll (1), KERNEL32.dll (1).
    const auto syms = importedSymbols(PeBytes("pe32-all-keys.exe").b);
    // The four descriptors give 19 + 35 + 1 + 1 = 56 names. Index 19 is the first msvcrt.dll
    // entry, index 54 (19 + 35) is the single USER32.dll one, and the last is the second
    // KERNEL32.dll descriptor's only name.
    ASSERT_EQ(syms.size(), 56u);
    EXPECT_EQ(syms.front(), "DeleteCriticalSection:KERNEL32.dll");
    EXPECT_EQ(syms[19], "__getmainargs:msvcrt.dll");
    EXPECT_EQ(syms[54], "MessageBoxA:USER32.dll");
    EXPECT_EQ(syms.back(), "GetTickCount:KERNEL32.dll");

    // 8-byte lookup entries of a PE32+ file.
    const auto syms64 = importedSymbols(PeBytes("pe64-few-keys.exe").b);
    // The PE32+ fixture is walked with 8-byte lookup entries; only the count is checked.
    EXPECT_EQ(syms64.size(), 50u);

    // The ordinal-only fixture must give no names at all.
    EXPECT_TRUE(importedSymbols(PeBytes("pe32-ordinal-only.exe").b).empty());
}

// The first import descriptor of a fixture and the section that holds it.
struct ImportPlace {
    size_t descriptor;  // file offset
    // VirtualAddress of the section holding the descriptor.
    uint32_t sectionVa;
    uint32_t sectionRaw;
    // SizeOfRawData rather than VirtualSize, so patches can aim at the end of the bytes actually
    // present in the file.
    uint32_t sectionSize;
};
// Reads the import directory RVA from the data directories and converts it to a file offset
// through the first section whose virtual range contains it.
ImportPlace firstDescriptor(const PeBytes& pe) {
    // Data directories begin 96 bytes into a 224-byte PE32 optional header and 112 bytes into the
    // PE32+ one.
    const size_t dirs = pe.optionalHeader() + (pe.sizeOfOptionalHeader() == 224 ? 96 : 112);
    // The import directory is the second directory entry, 8 bytes in, and its first dword is the
    // RVA.
    const uint32_t rva = pe.u32(dirs + 8);
    for (size_t i = 0; i < pe.numberOfSections(); ++i) {
        const uint32_t va = pe.u32(pe.section(i) + PeBytes::kVirtualAddress);
        const uint32_t vs = pe.u32(pe.section(i) + PeBytes::kVirtualSize);
        // Written as rva - va < vs so that va + vs is never computed and cannot wrap.
        if (va <= rva && rva - va < vs) {
            const uint32_t raw = pe.u32(pe.section(i) + PeBytes::kPointerToRawData);
            // For example, a directory at RVA va + 0x40 lies at file offset raw + 0x40.
            return {raw + (rva - va), va, raw, pe.u32(pe.section(i) + PeBytes::kSizeOfRawData)};
        }
    }
    // A fixture without a findable import directory makes the calling test fail with this
    // exception.
    throw std::runtime_error("no import directory");
}

// Each case moves the first descriptor's lookup table or the import directory relative to the
// holding section's raw data. It then checks whether the walk fails and, if it does not, how many
// names it gives. With the lookup table at the very end of the raw data, KERNEL32.dll's 19 names
// are lost and 56 - 19 = 37 remain.
TEST(PeImports, DataOutsideTheHoldingSection) {
    struct Case {
        const char* what;
        std::function<void(PeBytes&, const ImportPlace&)> apply;
        size_t symbols;
        bool fails;
    } cases[] = {
        {"lookup table beyond the raw data",
         [](PeBytes& pe, const ImportPlace& at) { pe.set32(at.descriptor, at.sectionVa + at.sectionSize + 4); }, 0,
         true},
        {"lookup table at the very end is empty",
         [](PeBytes& pe, const ImportPlace& at) { pe.set32(at.descriptor, at.sectionVa + at.sectionSize); }, 37,
         false},
        {"lookup table ending inside an entry",
         [](PeBytes& pe, const ImportPlace& at) {
             // Making the last four raw bytes nonzero keeps the entry that starts 2 bytes before
             // the end from reading as a terminating zero. That entry would have to be read past
             // the raw data, so the walk fails.
             for (size_t i = 0; i < 4; ++i) pe.b[at.sectionRaw + at.sectionSize - 4 + i] = 0xAA;
             pe.set32(at.descriptor, at.sectionVa + at.sectionSize - 2);
         },
         0, true},
        {"OriginalFirstThunk 0 ends the descriptors",
         [](PeBytes& pe, const ImportPlace& at) { pe.set32(at.descriptor, 0); }, 0, false},
        {"import directory in no section",
         [](PeBytes& pe, const ImportPlace&) { pe.set32(pe.optionalHeader() + 96 + 8, 0x7FFFFFF0); }, 0, false},
        {"import directory in its section's memory but past its raw data",
         [](PeBytes& pe, const ImportPlace& at) {
             // Growing VirtualSize by 0x100 puts RVA sectionVa + sectionSize + 4 inside the
             // section's memory but beyond its raw bytes, and the walk must fail rather than read
             // it.
             pe.set32(pe.section(pe.sectionNamed(".idata")) + PeBytes::kVirtualSize, at.sectionSize + 0x100);
             pe.set32(pe.optionalHeader() + 96 + 8, at.sectionVa + at.sectionSize + 4);
         },
         0, true},
        {"a section without raw data never holds the directory",
         [](PeBytes& pe, const ImportPlace& at) {
             // .bss comes before .idata and now spans the directory too.
             const size_t bss = pe.sectionNamed(".bss");
             // Both sections now cover the directory. Getting all 56 names shows the look-up
             // passed over .bss, which has no raw data.
             pe.set32(pe.section(bss) + PeBytes::kVirtualAddress, at.sectionVa);
             pe.set32(pe.section(bss) + PeBytes::kVirtualSize, 0x1000);
         },
         56, false},
    };
    for (const auto& c : cases) {
        PeBytes pe("pe32-all-keys.exe");
        c.apply(pe, firstDescriptor(pe));
        std::string failure;
        // A non-empty failure string is how a walk error is detected; the count is compared only
        // when no error is expected.
        const auto syms = importedSymbols(pe.b, &failure);
        EXPECT_EQ(!failure.empty(), c.fails) << c.what;
        if (!c.fails) {
            EXPECT_EQ(syms.size(), c.symbols) << c.what;
        }
    }
}

// Pointing the first descriptor's Name RVA (offset 12) at an address in no section leaves the DLL
// name empty, yet all 56 names are still walked.
TEST(PeImports, UnnamedDllStillGivesSymbols) {
    PeBytes pe("pe32-all-keys.exe");
    const auto at = firstDescriptor(pe);
    pe.set32(at.descriptor + 12, 0xFFFFFFF0);
    const auto syms = importedSymbols(pe.b);
    ASSERT_EQ(syms.size(), 56u);
    EXPECT_EQ(syms.front(), "DeleteCriticalSection:");
}

// readHeaders picks the optional header layout from SizeOfOptionalHeader alone: 240 bytes read as
// PE32+ even under a PE32 Magic.
TEST(PeHeaders, LayoutFollowsTheSizeAlone) {
    PeBytes pe("pe64-few-keys.exe");
    auto h = pe::readHeaders(pe.b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->optional, pe::OptionalHeaderKind::Pe32Plus);
    EXPECT_EQ(h->entryPoint(), 0x14d0u);
    EXPECT_EQ(h->pe64.fixed.ImageBase, 0x140000000u);

    pe.set16(pe.optionalHeader(), 0x10B);  // Magic says PE32; 240 bytes still read as PE32+
    h = pe::readHeaders(pe.b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->optional, pe::OptionalHeaderKind::Pe32Plus);

    // 232 matches neither the 224-byte nor the 240-byte layout, so no optional header is read and
    // the entry point reads as 0.
    pe.set16(pe.fileHeader() + 16, 232);
    h = pe::readHeaders(pe.b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->optional, pe::OptionalHeaderKind::None);
    EXPECT_EQ(h->entryPoint(), 0u);
}

}  // namespace
