/*
 * Runs Xkd end to end on small files written into the fixture's directory and checks the report
 * text it returns. It covers the kind and four-byte signature read from a file's start, the full
 * report of one ELF file under a pinned time zone, and digests against the system checksum tools.
 * It also covers where the word scan stops, what unreadable files give, and which console lines
 * each mode and engine switch prints. Values that change between runs are masked once their form
 * is checked, and several verdicts depend on the shipped models and rules.
 */
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "xk/engine_fixture.hpp"
#include "ssdeep/ssdeep.hpp"
#include "xk/xk.hpp"

namespace {

using xktest::EngineTest;
using xktest::firstWordOf;
using xktest::keysOf;
using xktest::lineOf;
using xktest::valueOf;

// XkTag read back as 16 bits, the width whose top two bits hold the kind bits checked below.
uint16_t tagOf(const std::string& report) {
    return static_cast<uint16_t>(std::stoul(valueOf(report, "XkTag")));
}

// File_Sig is the first four bytes in hex, padded with zero bytes for shorter files, so "MZ" gives
// 4d5a0000 and an empty file 00000000. Majic is padded to three characters, and "xPDF" still
// counts as PDF. The kind sets the top two tag bits: 0x4000 for MZ and MOX, 0xC000 for ELF, 0x8000
// for Mach-O, none for PDF and UNK.
TEST_F(EngineTest, KindAndSignatureFromTheFirstFourBytes) {
    const std::string elfWarning = "    \"Warning\":\" ELF File not capable of analysis.\",\n";
    const std::string macWarning = "    \"Error\":\" MacOS File not capable of analysis.\",\n";
    struct Case {
        std::string bytes;
        const char* majic;
        const char* sig;
        std::string warning;
        int code;
        uint16_t osBits;
        const char* word;  // none where the shipped PDF model decides the level
    } cases[] = {
        // Not a readable executable: no imports, so the model's level 4 stands.
        {"MZ", "MZ ", "4d5a0000", "", 4, 0x4000, "suspicious high"},
        {"MZPD", "MZ ", "4d5a5044", "", 4, 0x4000, "suspicious high"},
        {"%PDF-1.7\n", "PDF", "25504446", "", 0, 0, nullptr},
        {"xPDF", "PDF", "78504446", "", 0, 0, nullptr},
        {"\x7f" "ELF\x02\x01", "ELF", "7f454c46", elfWarning, 1, 0xC000, "good"},
        {"\xce\xfa\xed\xfe", "MAC", "cefaedfe", macWarning, 1, 0x8000, "good"},
        {"\xcf\xfa\xed\xfe\x07", "MAC", "cffaedfe", macWarning, 1, 0x8000, "good"},
        {"\xbe\xba\xfe\xca", "MAC", "bebafeca", macWarning, 1, 0x8000, "good"},
        {"\xca\xfe\xba\xbe", "UNK", "cafebabe", "", 2, 0, "Unspecified"},
        {"\xfe\xed\xfa\xce", "UNK", "feedface", "", 2, 0, "Unspecified"},
        // Neither is a readable container: the macro check fails, which is
        // the Macro reason.
        {std::string("PK\x03\x04\x14\x00", 6), "MOX", "504b0304", "", 6, 0x4000, "malicious critical"},
        {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "MOX", "d0cf11e0", "", 6, 0x4000, "malicious critical"},
        {std::string("PK\x05\x06", 4) + std::string(18, '\0'), "UNK", "504b0506", "", 2, 0, "Unspecified"},
        {"", "UNK", "00000000", "", 2, 0, "Unspecified"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        const std::string path = dir_.write("k" + std::to_string(i++), c.bytes);
        const xk::XkResult r = xk::Xkd(engine_, path, "quiet");
        EXPECT_EQ(lineOf(r.report, "Majic"), std::string("    \"Majic\":\" ") + c.majic + "\",\n");
        EXPECT_EQ(valueOf(r.report, "File_Sig"), c.sig);
        EXPECT_EQ(r.warning, c.warning);
        EXPECT_EQ(lineOf(r.report, "Warning") + lineOf(r.report, "Error"), c.warning);
        EXPECT_EQ(tagOf(r.report) & 0xC000, c.osBits);
        // PDF cases stop before the code and verdict, which hang on the shipped model's output.
        if (c.word == nullptr) continue;
        EXPECT_EQ(r.code, c.code);
        // i was advanced past this case when its file was written, hence i - 1 for its name.
        EXPECT_EQ(valueOf(r.report, "Xk Result"), "'" + std::string("k") + std::to_string(i - 1) + "', is likely " +
                                                      c.word + ".");
    }
}

// Pins TZ so the Date line is the same on every machine, then restores the caller's TZ, or its
// absence. tzset is called each time so the C library rereads the variable.
class LocalZoneEngineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        savedTz_ = hadTz_ ? tz : "";
        // POSIX TZ form for a zone one hour ahead of UTC with a summer rule, which the report
        // shows as +0100 CET.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
        EngineTest::TearDown();
    }

private:
    bool hadTz_ = false;
    std::string savedTz_;
};

// Replaces the value of a line that differs from run to run, after checking
// its form.
void maskValue(std::string& report, const std::string& key, const std::regex& form) {
    const std::string line = lineOf(report, key);
    ASSERT_FALSE(line.empty()) << key;
    // The first colon is the one after the key, since these keys hold none. The value therefore
    // keeps its leading quote and the trailing comma and newline that the form must match.
    const size_t colon = line.find(':');
    const std::string value = line.substr(colon + 1);
    EXPECT_TRUE(std::regex_match(value, form)) << key << value;
    // Only the first occurrence is replaced; the expected report writes these lines as the key, a
    // colon and *.
    report.replace(report.find(line), line.size(), line.substr(0, colon + 1) + "*\n");
}

TEST_F(LocalZoneEngineTest, WholeReportOfASmallFile) {
    const std::string content = "\x7f" "ELF C:\\build\\x.pdb\nchacha20 words\n";
    const std::string path = dir_.write("sample.elf", content);
    // 2025-03-07 13:15:09.5 UTC.
    const timespec times[2] = {{1741353309, 500'000'000}, {1741353309, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    // Turns on the strings output, which the second engine below leaves off.
    engine_.XkStrings();
    xk::XkResult r = xk::Xkd(engine_, path, "quiet");
    maskValue(r.report, "Xk Report Date", std::regex(R"(" \d\d/\d\d/\d{4} ([01]\d|2[0-3]);[0-5]\d;[0-5]\d\.\d{3}",\n)"));
    maskValue(r.report, "XkID1", std::regex(R"(" \d+",\n)"));
    maskValue(r.report, "XkID2", std::regex(R"(" \d+",\n)"));
    maskValue(r.report, "Total Time", std::regex(R"re( "[0-9.]+(ns|µs|ms|s)"\n)re"));

    // Each digest is the first word of the named system tool's output on the same file.
    auto sum = [&path](const char* tool) { return firstWordOf(std::string(tool) + " '" + path + "'"); };
    const std::string expected = std::string("\"Xk Report\":\"\"\n") +
                                 "    \"Xk Version\":\" Xk v.3.5.16.2 " SORVANE_NOTICE "\",\n"
                                 "    \"Xk Report Date\":*\n"
                                 "    \"Name\":\" sample.elf\",\n"
                                 "    \"Size\":\" 35\",\n"
                                 "    \"Date\":\" 2025-03-07 14:15:09.5 +0100 CET\",\n"
                                 "    \"XkID1\":*\n"
                                 "    \"XkID2\":*\n"
                                 "    \"XkFileMax\":\" 100000000\",\n"
                                 "    \"XkFileLimit\":\" 10485760\",\n"
                                 "    \"Majic\":\" ELF\",\n"
                                 "    \"File_Sig\":\" 7f454c46\",\n"
                                 "    \"MD5\":\" " + sum("md5sum") + "\",\n"
                                 "    \"SHA1\":\" " + sum("sha1sum") + "\",\n"
                                 "    \"SHA256\":\" " + sum("sha256sum") + "\",\n"
                                 "    \"SHA512\":\" " + sum("sha512sum") + "\",\n"
                                 "    \"CRC32C\":\" 04fe4b4c9\",\n"
                                 "    \"SSDEEP\":\" \",\n"
                                 "    \"PDB Path\":\" \\\\build\\\\x.pdb\",\n"
                                 "    \"B64 Count\":\" 0\",\n"
                                 "    \"Macro\":\" 0\",\n"
                                 "    \"Moxie\":\" 8192\",\n"
                                 "    \"Warning\":\" ELF File not capable of analysis.\",\n"
                                 "    \"YaraCount\":\" 0\",\n"
                                 "    \"XkTag\":\" 49174\",\n"
                                 "    \"Xk Result\":\" 'sample.elf', is likely malicious critical.\",\n"
                                 "    \"Total Time\":*\n";
    EXPECT_EQ(r.report, expected);
    // Code 6 goes with the "malicious critical" verdict, and XkTag 49174 is 0xC000 plus 22, so its
    // top bits are the ELF bits of the previous test.
    EXPECT_EQ(r.code, 6);
    // The printable runs, with the leading 0x7f dropped, the text split at the drive colon, and
    // backslashes doubled as in the PDB Path line.
    EXPECT_EQ(r.strings, "\n\"Xk Strings\":\"\"\n"
                         "    \"ELF C\"\n"
                         "    \"\\\\build\\\\x.pdb\"\n"
                         "    \"chacha20 words\"\n");

    xk::Engine withoutStrings;
    EXPECT_EQ(xk::Xkd(withoutStrings, path, "quiet").strings, "");
}

TEST_F(EngineTest, DigestsAgreeWithIndependentTools) {
    // Bytes from a fixed LCG, so that their CRC could be worked out once
    // with another tool and written down here.
    auto lcg = [](size_t n, uint64_t x) {
        std::string out(n, '\0');
        for (auto& c : out) {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            c = static_cast<char>(x >> 56);
        }
        return out;
    };
    struct Case {
        std::string name;
        std::string bytes;
        const char* crc;
    } cases[] = {
        {"empty", "", "00"},
        {"ob", "ob", "065e3"},  // leading zeros of the checksum are dropped
        {"small", lcg(1000, 1), "0e8be3e1e"},
        // Large enough for the sums to run beside the read.
        {"large", lcg(5 * 1024 * 1024 + 3, 7), "0ef997c2c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.write(c.name, c.bytes);
        const xk::XkResult r = xk::Xkd(engine_, path, "quiet");
        for (const auto& [key, tool] : {std::pair{"MD5", "md5sum"}, std::pair{"SHA1", "sha1sum"},
                                        std::pair{"SHA256", "sha256sum"}, std::pair{"SHA512", "sha512sum"}}) {
            EXPECT_EQ(valueOf(r.report, key), firstWordOf(std::string(tool) + " '" + path + "'")) << key;
        }
        // The CRC32C value is 0 followed by the checksum in hex without leading zeros, so the
        // empty file's checksum of 0 shows as 00.
        EXPECT_EQ(valueOf(r.report, "CRC32C"), c.crc);
        EXPECT_EQ(valueOf(r.report, "Size"), std::to_string(c.bytes.size()));
        // The fuzzy hash of the same bytes, with "|" for ":", or empty when
        // it fails.
        const ssdeep::Result fuzzy = ssdeep::FuzzyBytes(
            {reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()});
        std::string shown = fuzzy.error.empty() ? fuzzy.hash : "";
        std::replace(shown.begin(), shown.end(), ':', '|');
        EXPECT_EQ(valueOf(r.report, "SSDEEP"), shown);
    }
}

// The word scan limit is the XkFileLimit value, 10,485,760 bytes. A file of that size is scanned.
// One byte more is not: it gets the Xkwords line straight after File_Sig, an empty PDB Path, Moxie
// 0, bit 7 of XkTag and only the strings header.
TEST_F(EngineTest, WordScanStopsAboveTheLimit) {
    engine_.XkStrings();
    const std::string prefix = "C:\\b\\x.pdb\nchacha20 \n";
    struct Case {
        off_t size;
        bool scanned;
    } cases[] = {{10'485'760, true}, {10'485'761, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = dir_.sparse("s" + std::to_string(c.size), prefix, c.size);
        const xk::XkResult r = xk::Xkd(engine_, path, "quiet");
        const std::vector<std::string> keys = keysOf(r.report);
        const auto sig = std::find(keys.begin(), keys.end(), "File_Sig");
        ASSERT_NE(sig, keys.end());
        EXPECT_EQ(*(sig + 1), c.scanned ? "MD5" : "Xkwords");
        EXPECT_EQ(lineOf(r.report, "Xkwords"), c.scanned ? "" : "    \"Xkwords\":\" Max Strings Threshold Reached\",\n");
        EXPECT_EQ(valueOf(r.report, "PDB Path"), c.scanned ? "\\\\b\\\\x.pdb" : "");
        EXPECT_EQ(valueOf(r.report, "Moxie"), c.scanned ? "8192" : "0");
        EXPECT_EQ(valueOf(r.report, "B64 Count"), "0");
        EXPECT_EQ((tagOf(r.report) >> 7) & 1, c.scanned ? 0 : 1) << "Threshold";
        const std::string header = "\n\"Xk Strings\":\"\"\n";
        EXPECT_EQ(r.strings, c.scanned ? header + "    \"\\\\b\\\\x.pdb\"\n    \"chacha20 \"\n" : header);
        EXPECT_EQ(r.warning, "");
    }
}

// A missing file gives code 2, an empty report and a Warning text, and prints nothing even in the
// mode that otherwise prints a console line.
TEST_F(EngineTest, FilesThatCannotBeRead) {
    const std::string missing = (dir_.path() / "no-such-file").string();
    testing::internal::CaptureStdout();
    xk::XkResult r = xk::Xkd(engine_, missing, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.report, "");
    EXPECT_EQ(r.warning, "Warning: File not found.");
    EXPECT_EQ(r.strings, "");

    // A socket has a status but cannot be opened, even by root.
    const std::string sock = (dir_.path() / "sock").string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so the zero-filled addr keeps a terminating null
    // after the copied bytes.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::copy(sock.begin(), sock.end(), addr.sun_path);
    // bind places the socket entry on disk; the descriptor stays open until Xkd has run and is
    // closed only afterwards.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    engine_.XkStrings();
    testing::internal::CaptureStdout();
    r = xk::Xkd(engine_, sock, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ::close(fd);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.report, "");
    // Here the text is an Error naming the path, unlike the missing file's Warning, yet the code
    // is still 2.
    EXPECT_EQ(r.warning, "Error: Failed to open file: " + sock);
    EXPECT_EQ(r.strings, "");
}

// quiet prints nothing; an empty mode or "count" prints the kind, level and path; Tags adds a
// summary line with platform, level and reason.
TEST_F(EngineTest, ConsoleLinesByModeAndSwitch) {
    const std::string path = dir_.write("a.exe", "MZ");
    struct Case {
        const char* mode;
        bool summary;
        std::string out;
    } cases[] = {
        {"quiet", true, ""},
        {"", false, "MZ  suspicious high " + path + "\n"},
        {"count", false, "MZ  suspicious high " + path + "\n"},
        {"", true, "MZ  suspicious high " + path + "\nWindows, Suspicious High, vsInfo\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.summary ? " summary" : ""));
        // A fresh Engine per case, because once Tags is on it stays on, as the next test shows.
        xk::Engine engine;
        if (c.summary) engine.Tags();
        testing::internal::CaptureStdout();
        const xk::XkResult r = xk::Xkd(engine, path, c.mode);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(r.code, 4);
        EXPECT_EQ(lineOf(r.report, "Xk Result"), "    \"Xk Result\":\" 'a.exe', is likely suspicious high.\",\n");
    }
}

TEST_F(EngineTest, SwitchesStayOnOnceTurnedOn) {
    engine_.Tags();
    engine_.XkStrings();
    const std::string path = dir_.write("a.elf", "\x7f" "ELF");
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStdout();
        const xk::XkResult r = xk::Xkd(engine_, path, "");
        // Both runs print the summary line and the bare strings header, so a run resets neither
        // switch.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ELF good " + path + "\nLinux, Good\n");
        EXPECT_EQ(r.strings, "\n\"Xk Strings\":\"\"\n");
    }
}

}  // namespace
