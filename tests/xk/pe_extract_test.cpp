#include <gtest/gtest.h>

#include <functional>

#include "xk/pe_fixture.hpp"
#include "xk/pe_inspectors.hpp"
#include "xk/xk.hpp"

namespace {

using pe_test::PeBytes;
using pe_test::TempFile;

std::string dllCountLine(int n) { return "    \"Imported DLL Count\":\" " + std::to_string(n) + "\",\n"; }

TEST(FeatureRow, RealFiles) {
    // Header fields, import runs and symbol counts as pefile reads them; byte
    // statistics from a separate implementation (see the fixture script).
    struct Case {
        const char* fixture;
        const char* features;
        int dlls;
        long long symbols;
        bool low;
    } cases[] = {
        {"pe32-all-keys.exe", "332|224|782|4194304|4|0|3|320|2097152|0.023115|0.509054|0.001246|0.500297|0", 4, 56,
         true},
        // ImageBase 0x140000000 and Subsystem 3 are rewritten; fields 5, 6, 8
        // and 9 are not taken from a PE32+ header.
        {"pe64-few-keys.exe", "34404|240|550|6442450944|0|0|2|0|0|0.022571|0.517485|0.001041|0.513372|0", 3, 50, true},
        // Characteristics 0x222E and no .rsrc section.
        {"dll64-no-rsrc.dll", "34404|240|8750|6442450944|0|0|2|0|0|0.018861|0.513527|0.0|0.0|0", 2, 23, false},
        // Characteristics 0x30E, but no .rsrc section.
        {"pe32-ordinal-only.exe", "332|224|782|4194304|4|0|3|320|2097152|0.008574|0.067089|0.0|0.0|0", 0, 0, false},
    };
    for (const auto& c : cases) {
        pe_test::Inspected in(pe_test::fixturePath(c.fixture));
        const auto r = xk::extract(in.a(), true);
        EXPECT_EQ(r.features, c.features) << c.fixture;
        EXPECT_EQ(r.importBlock, dllCountLine(c.dlls)) << c.fixture;
        EXPECT_EQ(r.importCount, c.symbols) << c.fixture;
        EXPECT_EQ(in.a().lowCharacteristics, c.low) << c.fixture;
    }
}

// The PE32+ fixture with a 232-byte optional header (15 data directories):
// the reader accepts it, the feature row reads no optional header.
void shortenOptionalHeader(PeBytes& pe) {
    const size_t from = pe.section(0);
    const size_t table = 40 * pe.numberOfSections();
    pe.set32(pe.optionalHeader() + 108, 15);
    pe.set16(pe.fileHeader() + 16, 232);
    std::copy(pe.b.begin() + static_cast<std::ptrdiff_t>(from), pe.b.begin() + static_cast<std::ptrdiff_t>(from + table),
              pe.b.begin() + static_cast<std::ptrdiff_t>(from - 8));
}

TEST(FeatureRow, HeaderFields) {
    constexpr size_t kImageBase64 = 24;
    constexpr size_t kCharacteristics = 18;
    struct Case {
        const char* what;
        const char* fixture;
        std::function<void(PeBytes&)> apply;
        const char* head;  // the nine header fields and their separators
        bool low;
    } cases[] = {
        {"PE32+ below the high bases keeps ImageBase and Subsystem", "pe64-few-keys.exe",
         [](PeBytes& pe) { pe.set64(pe.optionalHeader() + kImageBase64, 0x400000); }, "34404|240|550|4194304|0|0|3|0|0|",
         true},
        {"PE32+ at 0x180000000", "pe64-few-keys.exe",
         [](PeBytes& pe) { pe.set64(pe.optionalHeader() + kImageBase64, 0x180000000); },
         "34404|240|550|6442450944|0|0|2|0|0|", true},
        {"PE32+ base with the top bit set is negative and kept", "pe64-few-keys.exe",
         [](PeBytes& pe) { pe.set64(pe.optionalHeader() + kImageBase64, 0x8000000000000000ULL); },
         "34404|240|550|-9223372036854775808|0|0|3|0|0|", true},
        {"optional header of 232 bytes", "pe64-few-keys.exe", shortenOptionalHeader, "34404|232|550|0|0|0|0|0|0|",
         true},
        {"Characteristics 0x2102", "pe32-all-keys.exe",
         [](PeBytes& pe) { pe.set16(pe.fileHeader() + kCharacteristics, 0x2102); },
         "332|224|8450|4194304|4|0|3|320|2097152|", true},
        {"Characteristics 0x2103", "pe32-all-keys.exe",
         [](PeBytes& pe) { pe.set16(pe.fileHeader() + kCharacteristics, 0x2103); },
         "332|224|8451|4194304|4|0|3|320|2097152|", false},
        {"low Characteristics without .rsrc", "dll64-no-rsrc.dll",
         [](PeBytes& pe) { pe.set16(pe.fileHeader() + kCharacteristics, 0x2); }, "34404|240|2|6442450944|0|0|2|0|0|",
         false},
    };
    for (const auto& c : cases) {
        PeBytes pe(c.fixture);
        c.apply(pe);
        pe_test::Inspected in(pe.b);
        const auto r = xk::extract(in.a(), true);
        EXPECT_EQ(r.features.substr(0, std::string(c.head).size()), c.head) << c.what << ": " << r.features;
        EXPECT_EQ(std::count(r.features.begin(), r.features.end(), '|'), 13) << c.what;
        EXPECT_EQ(in.a().lowCharacteristics, c.low) << c.what;
    }
}

TEST(FeatureRow, RefusedFile) {
    TempFile refused(std::vector<uint8_t>(95, 0));
    std::string out = pe_test::capturedStdout([&] {
        const auto on = xk::extract(pe_test::Inspected(refused.path()).a(), true);
        EXPECT_EQ(on.features, "error");
        EXPECT_EQ(on.importBlock, xk::pf2("Error: Program is unable to extract features."));
        EXPECT_EQ(on.importCount, 0);
        const auto off = xk::extract(pe_test::Inspected(refused.path()).a(), false);
        EXPECT_EQ(off.features, "error");
        EXPECT_EQ(off.importBlock, "");
    });
    EXPECT_EQ(out, "");
}

// The pe32 fixture's descriptors run KERNEL32, msvcrt, USER32, KERNEL32; the
// third DLL name is rewritten in place.
TEST(ImportCount, RunsOfDllNames) {
    struct Case {
        const char* third;
        int dlls;
    } cases[] = {
        {"USER32.dll", 4},
        {"KERNEL32", 3},       // joins the run of the fourth
        {"KERNEL32.x", 3},     // cut before the "."
        {"kernel32", 4},       // names compare with their case
        {"", 4},
    };
    for (const auto& c : cases) {
        PeBytes pe("pe32-all-keys.exe");
        const size_t at = pe.find(std::string_view("USER32.dll\0", 11));
        std::fill_n(pe.b.begin() + static_cast<std::ptrdiff_t>(at), 10, 0);
        std::copy_n(c.third, std::strlen(c.third), pe.b.begin() + static_cast<std::ptrdiff_t>(at));
        TempFile f(pe.b);
        const auto r = xk::imp(pe_test::Inspected(f.path()).a());
        EXPECT_EQ(r.report, dllCountLine(c.dlls)) << c.third;
        EXPECT_EQ(r.count, 56) << c.third;
    }
}

TEST(ImportCount, FailuresAndEmptyImports) {
    PeBytes pe("pe32-all-keys.exe");
    const size_t dirs = pe.optionalHeader() + 96;
    const uint32_t importRva = pe.u32(dirs + 8);
    const size_t idata = pe.sectionNamed(".idata");
    const uint32_t va = pe.u32(pe.section(idata) + PeBytes::kVirtualAddress);
    const size_t descriptor = pe.u32(pe.section(idata) + PeBytes::kPointerToRawData) + (importRva - va);
    const uint32_t rawSize = pe.u32(pe.section(idata) + PeBytes::kSizeOfRawData);

    // A lookup table past the section's raw data fails the import step: no
    // line, count 0; the feature row itself stands.
    PeBytes outside = pe;
    outside.set32(descriptor, va + rawSize + 16);
    TempFile f1(outside.b);
    EXPECT_EQ(xk::imp(pe_test::Inspected(f1.path()).a()).report, "");
    const auto x = xk::extract(pe_test::Inspected(f1.path()).a(), true);
    EXPECT_EQ(x.features.substr(0, 4), "332|");
    EXPECT_EQ(x.importBlock, "");
    EXPECT_EQ(x.importCount, 0);

    // Descriptors that leave OriginalFirstThunk 0 give no symbols, which is
    // still a count line.
    PeBytes noThunks = pe;
    noThunks.set32(descriptor, 0);
    TempFile f2(noThunks.b);
    const auto r = xk::imp(pe_test::Inspected(f2.path()).a());
    EXPECT_EQ(r.report, dllCountLine(0));
    EXPECT_EQ(r.count, 0);
}

}  // namespace
