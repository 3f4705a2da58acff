// The keyword line: its exact bytes, the header rule, files read by path and
// the same bytes handed over already read, and the fixtures of
// tests/fixtures/xkpdf.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "xkpdf/xkpdf.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(SORVANE_FIXTURES) / "xkpdf";

std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The 21 counts of a keyword line, read from its end: the path and the
// header in front of them may hold commas.
std::map<std::string, int64_t> countsIn(const std::string& line) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    std::vector<std::string> fields;
    size_t start = 0;
    const std::string body = line.substr(0, line.size() - 1);
    for (size_t comma; (comma = body.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(body.substr(start, comma - start));
    fields.push_back(body.substr(start));
    std::map<std::string, int64_t> out;
    if (fields.size() < 2 + xkpdf::kKeywordCount) {
        ADD_FAILURE() << "too few fields in " << line;
        return out;
    }
    const size_t first = fields.size() - xkpdf::kKeywordCount;
    for (size_t i = 0; i < xkpdf::kKeywordCount; ++i) {
        const int64_t v = std::stoll(fields[first + i]);
        if (v != 0) out[std::string(xkpdf::pdfKeywords[i])] = v;
    }
    return out;
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

TEST(XkpdfLine, ExactBytes) {
    struct Case {
        const char* name;
        std::string path;
        std::string bytes;
        std::string line;
    };
    const std::string noCounts = ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n";
    const std::vector<Case> cases = {
        {"Counts", "dir/a.pdf", "%PDF-1.7\n1 0 obj /JS /JS endobj stream\n",
         "dir/a.pdf,%PDF-1.7,1,1,1,0,0,0,0,0,0,0,2,0,0,0,0,0,0,0,0,0,0\n"},
        {"LastKeyword", "p", "%PDF-1.7 /Colors ", "p,%PDF-1.7,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1\n"},
        // Header bytes are raw: commas and line ends in them stay.
        {"HeaderWithCommaAndLineEnd", "p", "%PDF,1\r\nobj ", "p,%PDF,1\r\n,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"},
        {"PathWithComma", "a,b.pdf", "%PDF-1.7", "a,b.pdf,%PDF-1.7" + noCounts},
        // Shorter than the header: zero bytes stand for the missing ones.
        {"ShortFile", "p", "PDF", "p,PDF" + zeros(5) + noCounts},
        {"PdfAnywhereInHeader", "p", "xxxxxPDF obj ", "p,xxxxxPDF,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"},
        {"PdfAfterHeader", "p", "%xxxxxxxPDF", std::string(xkpdf::kNotPdf)},
        {"PdfCutByHeaderEnd", "p", "%xxxxxPDF", std::string(xkpdf::kNotPdf)},
        {"SmallLetters", "p", "%pdf-1.4\nobj ", std::string(xkpdf::kNotPdf)},
        {"Empty", "p", "", std::string(xkpdf::kNotPdf)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xkpdf::PdfidBytes(c.path, bytesOf(c.bytes)), c.line);
    }
    EXPECT_EQ(xkpdf::kNotPdf, "Warning: This file is not a pdf.\n");
}

// Every fixture: the counts read from it by path, and the same line from its
// bytes handed over already read.
TEST(XkpdfFiles, Fixtures) {
    struct Case {
        const char* file;
        std::map<std::string, int64_t> counts;
    };
    const std::vector<Case> cases = {
        // qpdf's own writing: classic cross-reference table, one page.
        {"plain.pdf",
         {{"obj", 5}, {"endobj", 5}, {"stream", 1}, {"endstream", 1}, {"xref", 1}, {"trailer", 1},
          {"startxref", 1}, {"/Page", 1}}},
        // Objects in a compressed object stream, a cross-reference stream.
        {"objstm.pdf", {{"obj", 3}, {"endobj", 3}, {"stream", 3}, {"endstream", 3}, {"startxref", 1}, {"/ObjStm", 1}}},
        {"javascript.pdf",
         {{"obj", 8}, {"endobj", 8}, {"stream", 1}, {"endstream", 1}, {"xref", 1}, {"trailer", 1},
          {"startxref", 1}, {"/Page", 1}, {"/JS", 2}, {"/JavaScript", 3}, {"/OpenAction", 1}}},
        {"name-escape.pdf", {{"obj", 1}, {"endobj", 1}, {"/JS", 1}}},
        // "/JS" in the header is not counted, the one behind it is.
        {"header-keyword.pdf", {{"/JS", 1}, {"endobj", 1}}},
        // "/JavaScript" starts inside the header: its rest is no keyword.
        {"header-cut.pdf", {{"/OpenAction", 1}}},
        {"cut-token.pdf", {{"xref", 1}}},
        {"row-first.pdf", {{"obj", 1}}},
        {"row-second.pdf", {{"obj", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (kFixtures / c.file).string();
        const std::string line = xkpdf::Pdfid(path);
        EXPECT_EQ(countsIn(line), c.counts);
        EXPECT_EQ(line.substr(0, path.size() + 1), path + ",");
        const std::string bytes = testsupport::readFile(path);
        EXPECT_EQ(xkpdf::PdfidBytes(path, bytesOf(bytes)), line);
    }
    EXPECT_EQ(xkpdf::Pdfid((kFixtures / "small-letters.pdf").string()), xkpdf::kNotPdf);
}

// The first file ends inside "end", the second goes on with "obj": nothing of
// the first reaches the second.
TEST(XkpdfFiles, TwoInARow) {
    const std::string first = (kFixtures / "row-first.pdf").string();
    const std::string second = (kFixtures / "row-second.pdf").string();
    const std::string lineFirst = xkpdf::Pdfid(first);
    const std::string lineSecond = xkpdf::Pdfid(second);
    EXPECT_EQ(lineSecond, second + ",%PDF-1.7,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n");
    EXPECT_EQ(xkpdf::Pdfid(first), lineFirst);
}

// Bigger than the read buffer, with keywords across every buffer boundary:
// the path read and the bytes give the same line.
TEST(XkpdfFiles, KeywordsAcrossReadBuffers) {
    testsupport::TempDir dir;
    std::string bytes = "%PDF-1.7";
    int64_t planted = 0;
    while (bytes.size() < 5 * xkpdf::kReadBuffer) {
        // Put "/OpenAction" so that the next buffer boundary cuts it.
        const size_t k = (bytes.size() + 11 - xkpdf::kHeaderSize) / xkpdf::kReadBuffer + 1;
        const size_t boundary = xkpdf::kHeaderSize + k * xkpdf::kReadBuffer;
        const size_t cut = static_cast<size_t>(planted % 10) + 1;
        bytes.append(boundary - bytes.size() - cut, ' ');
        bytes += "/OpenAction ";
        ++planted;
    }
    const fs::path p = dir.path() / "big.pdf";
    testsupport::writeFile(p, bytes);
    const std::string line = xkpdf::Pdfid(p.string());
    EXPECT_EQ(countsIn(line), (std::map<std::string, int64_t>{{"/OpenAction", planted}}));
    EXPECT_EQ(xkpdf::PdfidBytes(p.string(), bytesOf(bytes)), line);
}

TEST(XkpdfErrors, CheckWritesTextWithoutLineEnd) {
    testing::internal::CaptureStdout();
    xkpdf::check(std::nullopt);
    xkpdf::check(std::string("first"));
    xkpdf::check(std::string("second"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "firstsecond");
}

// The open error and the failed header read are both printed, without line
// ends, and the answer is the not-a-pdf warning.
TEST(XkpdfErrors, MissingFile) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "gone.pdf").string();
    testing::internal::CaptureStdout();
    const std::string line = xkpdf::Pdfid(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "open " + path + ": No such file or directory" + "read " + path + ": Bad file descriptor");
    EXPECT_EQ(line, xkpdf::kNotPdf);
}

TEST(XkpdfErrors, FolderCannotBeRead) {
    testsupport::TempDir dir;
    const std::string path = dir.path().string();
    testing::internal::CaptureStdout();
    const std::string line = xkpdf::Pdfid(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "read " + path + ": Is a directory");
    EXPECT_EQ(line, xkpdf::kNotPdf);
}

// A file that the header read reaches only in part is no error: the missing
// bytes are zeros and nothing is printed.
TEST(XkpdfErrors, ShortFileIsNoError) {
    testsupport::TempDir dir;
    const fs::path p = dir.path() / "short.pdf";
    testsupport::writeFile(p, "%PDF");
    testing::internal::CaptureStdout();
    const std::string line = xkpdf::Pdfid(p.string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(line, p.string() + ",%PDF" + zeros(4) + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n");
}

}  // namespace
