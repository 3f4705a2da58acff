/*
 * Checks xk::getSignature, which returns the 100 bytes at the entry point's file offset as 300
 * characters of "XX " hex text together with a status. Fixtures are inspected from their path, and
 * patched copies are first written to a TempFile. Each expectation is built by hexAt from the same
 * bytes at an offset the test works out, so what is under test is the offset the inspector picks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "xk/pe_fixture.hpp"
#include "xk/pe_inspectors.hpp"

namespace {

using pe_test::PeBytes;
using pe_test::TempFile;

// 100 bytes from off as "%02X " each, zeros past the end.
std::string hexAt(const std::vector<uint8_t>& b, size_t off) {
    std::string out;
    for (size_t i = 0; i < 100; ++i) {
        char buf[4];
        // buf holds two hex digits, a space and the terminator. Bytes past the end print as 00, so
        // the text is always 300 characters long.
        std::snprintf(buf, sizeof buf, "%02X ", off + i < b.size() ? b[off + i] : 0);
        out += buf;
    }
    return out;
}

TEST(EntrySignature, RealFiles) {
    // Entry-point file offsets from pefile.
    struct Case {
        const char* fixture;
        size_t offset;
    } cases[] = {{"pe32-all-keys.exe", 2224}, {"pe64-few-keys.exe", 2256}, {"pe32-ordinal-only.exe", 1024}};
    for (const auto& c : cases) {
        const auto r = xk::getSignature(pe_test::Inspected(pe_test::fixturePath(c.fixture)).a());
        EXPECT_EQ(r.status, 0);
        // 100 bytes at three characters each.
        ASSERT_EQ(r.sigHex.size(), 300u);
        EXPECT_EQ(r.sigHex, hexAt(pe_test::readBytes(pe_test::fixturePath(c.fixture)), c.offset)) << c.fixture;
    }
    // The ordinal-only fixture starts with push ebx; sub esp, 8.
    EXPECT_EQ(xk::getSignature(pe_test::Inspected(pe_test::fixturePath("pe32-ordinal-only.exe")).a()).sigHex.substr(0, 12),
              "53 83 EC 08 ");
}

TEST(EntrySignature, WhereTheEntryPointLies) {
    // AddressOfEntryPoint sits 16 bytes into the optional header.
    constexpr size_t kEntry = 16;
    struct Case {
        const char* what;
        std::function<size_t(PeBytes&)> apply;  // patches, returns the expected offset
    } cases[] = {
        {"in no section: the start of the file",
         [](PeBytes& pe) {
             // An entry RVA in no section makes the signature start at file offset 0.
             pe.set32(pe.optionalHeader() + kEntry, 0x7FFFFFF0);
             return size_t{0};
         }},
        {"optional header of another size: entry point 0",
         [](PeBytes& pe) {
             // 216 = 96 + 8 x 15 matches the 15 directories written next, but it is not the
             // 224-byte size, so the entry point is taken as 0.
             pe.set16(pe.fileHeader() + 16, 216);  // PE32 with 15 directories
             pe.set32(pe.optionalHeader() + 92, 15);
             const size_t from = pe.optionalHeader() + 224;
             // Shifts the section table up 8 bytes so it follows the shortened header.
             std::copy(pe.b.begin() + static_cast<std::ptrdiff_t>(from),
                       pe.b.begin() + static_cast<std::ptrdiff_t>(from + 40 * pe.numberOfSections()),
                       pe.b.begin() + static_cast<std::ptrdiff_t>(from - 8));
             return size_t{0};
         }},
        {"two sections hold it: the later one wins",
         [](PeBytes& pe) {
             const size_t last = pe.numberOfSections() - 1;
             // The last section is remapped over 0x1000 to 0x3000 with raw data at 0x200,
             // overlapping the section that held the entry point. The expected offset uses the
             // last section's mapping.
             pe.set32(pe.section(last) + PeBytes::kVirtualAddress, 0x1000);
             pe.set32(pe.section(last) + PeBytes::kVirtualSize, 0x2000);
             pe.set32(pe.section(last) + PeBytes::kPointerToRawData, 0x200);
             return pe.u32(pe.optionalHeader() + kEntry) - 0x1000 + size_t{0x200};
         }},
        {"fewer than 100 bytes before the end",
         [](PeBytes& pe) {
             const uint32_t entry = pe.u32(pe.optionalHeader() + kEntry);
             const uint32_t va = pe.u32(pe.section(0) + PeBytes::kVirtualAddress);
             // The raw pointer is chosen so the entry maps to the file size minus 10.
             // SizeOfRawData 0 does not stop the mapping, and only 10 real bytes remain, so the
             // rest of the text is 00.
             pe.set32(pe.section(0) + PeBytes::kPointerToRawData, static_cast<uint32_t>(pe.b.size() - 10 - (entry - va)));
             pe.set32(pe.section(0) + PeBytes::kSizeOfRawData, 0);
             return pe.b.size() - 10;
         }},
    };
    for (const auto& c : cases) {
        PeBytes pe("pe32-all-keys.exe");
        const size_t expected = c.apply(pe);
        TempFile f(pe.b);
        const auto r = xk::getSignature(pe_test::Inspected(f.path()).a());
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.sigHex, hexAt(pe.b, expected)) << c.what;
    }
}

TEST(EntrySignature, Failures) {
    // A four-byte MZ stub and an empty buffer both give status 2 and no text.
    for (const std::vector<uint8_t>& refused : {std::vector<uint8_t>{'M', 'Z', 0, 0}, std::vector<uint8_t>{}}) {
        const auto r = xk::getSignature(pe_test::Inspected(refused).a());
        EXPECT_EQ(r.sigHex, "") << refused.size();
        EXPECT_EQ(r.status, 2) << refused.size();
    }
}

}  // namespace
