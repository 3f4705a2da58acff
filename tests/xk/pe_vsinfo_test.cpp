/*
 * Checks xk::vsversioninfo, which finds a VS_VERSION_INFO block in the resource data and reports
 * each known version key as a line in the format line() builds. Missing keys are listed first and
 * found keys after, together with a status and a count of missing keys. The real fixtures cover
 * the full and the sparse case. withBlock writes synthetic blocks into the PE32+ fixture's .rsrc
 * raw data, so key gaps, the length field and the placement can be set exactly, and each such file
 * goes through a TempFile.
 */
#include <gtest/gtest.h>

#include "xk/pe_fixture.hpp"
#include "xk/pe_inspectors.hpp"

namespace {

using pe_test::PeBytes;
using pe_test::TempFile;

// Builds one report line: four spaces, the quoted key, a colon, then inside quotes the value after
// one space, followed by a comma and a newline.
std::string line(const std::string& key, const std::string& value) {
    return "    \"" + key + "\":\" " + value + "\",\n";
}
// One "Not Found" line per key, in the order given.
std::string notFound(std::initializer_list<const char*> keys) {
    std::string out;
    for (const char* k : keys) out += line(k, "Not Found");
    return out;
}

TEST(VersionInfo, RealFiles) {
    // The values are the strings pefile reads from the resources. The text
    // after "Translation" runs on into "TranslationString"'s value, where it
    // first occurs, and "VarFileInfo" ends the text.
    auto r = xk::vsversioninfo(pe_test::Inspected(pe_test::fixturePath("pe32-all-keys.exe")).a());
    EXPECT_EQ(r.block, line("StringFileInfo", "040904b0") + line("Comments", "Fixture with every version key") +
                           line("CompanyName", "Sorvane Fixture Works") +
                           line("FileDescription", "Thirty-two bit fixture") + line("FileVersion", "3.1.4.1") +
                           line("LegalTrademarks", "No marks: none at all") + line("InternalName", "pe32-all-keys") +
                           line("LegalCopyright", "Copyright (C) Sorvane testers") +
                           line("OriginalFilename", "pe32-all-keys.exe") +
                           line("ProductName", "Sorvane \"Quoted\" Product") + line("ProductVersion", "3.1.0.0") +
                           line("Assembly Version", "3.1.4.1") + line("Translation", "StringEnglish (United States)") +
                           line("VarFileInfo", "$Translation"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.notFound, 0);

    // Keys not found come first, in table order.
    r = xk::vsversioninfo(pe_test::Inspected(pe_test::fixturePath("pe64-few-keys.exe")).a());
    EXPECT_EQ(r.block, notFound({"Comments", "FileDescription", "LegalTrademarks", "InternalName", "LegalCopyright",
                                 "OriginalFilename", "ProductVersion", "Assembly Version", "TranslationString"}) +
                           line("StringFileInfo", "040904b0") + line("CompanyName", "Sorvane Fixture Works") +
                           line("FileVersion", "1.2.3.4") + line("ProductName", "Sixty-four bit fixture"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.notFound, 9);
}

TEST(VersionInfo, NoResourceSection) {
    // Without a .rsrc section, every key is listed as Not Found and the status is 1.
    const auto r = xk::vsversioninfo(pe_test::Inspected(pe_test::fixturePath("dll64-no-rsrc.dll")).a());
    EXPECT_EQ(r.block, notFound({"StringFileInfo", "Comments", "CompanyName", "FileDescription", "FileVersion",
                                 "LegalTrademarks", "InternalName", "LegalCopyright", "OriginalFilename",
                                 "ProductName", "ProductVersion", "Assembly Version", "VarFileInfo",
                                 "TranslationString"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.notFound, 13);
}

// The PE32+ fixture whose .rsrc raw data (512 bytes) hold a version block at
// `at`: length field, 4 zero bytes, the UTF-16 key, then the text. A negative
// `at` cuts that many bytes off the block's head.
std::vector<uint8_t> withBlock(const std::string& text, std::ptrdiff_t at = 8, int length = -1) {
    PeBytes pe("pe64-few-keys.exe");
    const size_t rsrc = pe.sectionNamed(".rsrc");
    const size_t raw = pe.u32(pe.section(rsrc) + PeBytes::kPointerToRawData);
    const size_t size = pe.u32(pe.section(rsrc) + PeBytes::kSizeOfRawData);
    // Six bytes: the 2-byte length set below, then four zero bytes ahead of the key.
    std::vector<uint8_t> block(6);
    // The key is written as UTF-16LE, with a zero byte after each ASCII byte, while the text
    // appended below stays single-byte.
    for (char c : std::string("VS_VERSION_INFO")) {
        block.push_back(static_cast<uint8_t>(c));
        block.push_back(0);
    }
    block.insert(block.end(), text.begin(), text.end());
    // 0x1F0: neither byte of the length is printable.
    const uint16_t len = length < 0 ? 0x1F0 : static_cast<uint16_t>(length);
    block[0] = static_cast<uint8_t>(len & 0xFF);
    block[1] = static_cast<uint8_t>(len >> 8);
    // Clears the whole raw data first, so the fixture's own version block cannot be found.
    std::fill_n(pe.b.begin() + static_cast<std::ptrdiff_t>(raw), size, 0);
    const std::ptrdiff_t cut = at < 0 ? -at : 0;
    // For a negative at, cut = -at bytes are dropped from the head and the rest lands at raw + at
    // + cut = raw. For example, at = -1 drops the low length byte and starts the block at the
    // first byte of .rsrc.
    std::copy(block.begin() + cut, block.end(), pe.b.begin() + static_cast<std::ptrdiff_t>(raw) + at + cut);
    return pe.b;
}

TEST(VersionInfo, BlockText) {
    const char* kAllKeysButUsed[] = {"StringFileInfo", "Comments",        "FileDescription",  "LegalTrademarks",
                                     "InternalName",   "LegalCopyright",  "OriginalFilename", "ProductName",
                                     "ProductVersion", "Assembly Version", "TranslationString"};
    std::string elevenNotFound;
    // Eleven keys; with the four present in the first case's text they make up the fifteen the
    // length-0 case lists.
    for (const char* k : kAllKeysButUsed) elevenNotFound += line(k, "Not Found");

    // Values run from the end of a key to the next key less one character, so "Acme CorpX" becomes
    // "Acme Corp" and a gap of 8 keeps 7. With the block at 8 in 512 raw bytes, length 0x1F8 = 504
    // ends at byte 512 exactly and is read, while 0x1F9 runs one byte past and gives status 2.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string block;
        int status;
        long long notFound;
    } cases[] = {
        {"values up to the next key, less one character",
         withBlock("CompanyNameAcme CorpXFileVersion1.0.0.0?VarFileInfo$Translation"),
         elevenNotFound + line("CompanyName", "Acme Corp") + line("FileVersion", "1.0.0.0"), 0, 11},
        {"gap 8 gives 7 characters, gap 7 nothing, the last value runs to the end",
         withBlock("CompanyName12345678FileVersion1234567ProductName12345678"),
         notFound({"StringFileInfo", "Comments", "FileDescription", "LegalTrademarks", "InternalName",
                   "LegalCopyright", "OriginalFilename", "ProductVersion", "Assembly Version", "VarFileInfo",
                   "TranslationString", "Translation"}) +
             line("CompanyName", "1234567") + line("ProductName", "12345678"),
         0, 12},
        {"length field 0: every key missing", withBlock("CompanyNameAcme Corp", 8, 0),
         notFound({"StringFileInfo", "Comments", "CompanyName", "FileDescription", "FileVersion", "LegalTrademarks",
                   "InternalName", "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion",
                   "Assembly Version", "VarFileInfo", "TranslationString", "Translation"}),
         1, 15},
        {"every key found, every gap 7 or less",
         withBlock("StringFileInfo..Comments..CompanyName..FileDescription..FileVersion..LegalTrademarks.."
                   "InternalName..LegalCopyright..OriginalFilename..ProductName..ProductVersion..Assembly Version.."
                   "VarFileInfo..Translation..TranslationString.."),
         "", 1, -1},
        {"key too close to the start of the data", withBlock("CompanyNameAcme CorpX", -1), "", 2, 0},
        {"length past the raw data", withBlock("CompanyNameAcme CorpX", 8, 0x1F9), "", 2, 0},
        {"length up to the end of the raw data", withBlock("CompanyNameAcme CorpX", 8, 0x1F8),
         notFound({"StringFileInfo", "Comments", "FileDescription", "FileVersion", "LegalTrademarks", "InternalName",
                   "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion", "Assembly Version",
                   "VarFileInfo", "TranslationString", "Translation"}) +
             line("CompanyName", "Acme CorpX"),
         0, 14},
    };
    // Each case is written to its own temporary file and inspected from its path.
    for (const auto& c : cases) {
        TempFile f(c.file);
        const auto r = xk::vsversioninfo(pe_test::Inspected(f.path()).a());
        EXPECT_EQ(r.block, c.block) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.notFound, c.notFound) << c.what;
    }
}

TEST(VersionInfo, UnreadableOrNoKey) {
    PeBytes noKey("pe64-few-keys.exe");
    // Finds the UTF-16 start of the key and overwrites its first byte, so the file still parses
    // but holds no key.
    const size_t at = noKey.find(std::string_view("V\0S\0_\0V\0E\0R", 11));
    noKey.b[at] = 'W';
    const std::vector<uint8_t> refused(100, 0x4D);  // Machine 0x4D4D
    // A file with no key, a file the reader refuses and an empty buffer all give block "2", status
    // 2 and a count of 0.
    for (const std::vector<uint8_t>& bytes : {noKey.b, refused, std::vector<uint8_t>{}}) {
        const auto r = xk::vsversioninfo(pe_test::Inspected(bytes).a());
        EXPECT_EQ(r.block, "2") << bytes.size();
        EXPECT_EQ(r.status, 2) << bytes.size();
        EXPECT_EQ(r.notFound, 0) << bytes.size();
    }
}

}  // namespace
