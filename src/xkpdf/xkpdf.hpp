// The PDF keyword counter: how often 21 risky keywords occur as tokens in one
// file, returned as one comma-separated line, the PDF keyword line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "xkpdf/limits.hpp"

namespace xkpdf {

inline constexpr size_t kKeywordCount = 21;

// The keywords in the order of their counts in the line. Names are matched as
// written: a number-sign escape is not decoded.
inline constexpr std::array<std::string_view, kKeywordCount> pdfKeywords = {
    "obj",      "endobj",    "stream",       "endstream",   "xref",         "trailer",    "startxref",
    "/Page",    "/Encrypt",  "/ObjStm",      "/JS",         "/JavaScript",  "/AA",        "/OpenAction",
    "/AcroForm", "/JBIG2Decode", "/RichMedia", "/Launch",   "/EmbeddedFile", "/XFA",      "/Colors",
};

// Position of a keyword in pdfKeywords; kKeywordCount when it is none.
constexpr size_t keywordIndex(std::string_view keyword) {
    for (size_t i = 0; i < kKeywordCount; ++i)
        if (pdfKeywords[i] == keyword) return i;
    return kKeywordCount;
}

// The file's first bytes; the scan starts after them.
inline constexpr size_t kHeaderSize = 8;

// The answer for a file whose header does not hold "PDF".
inline constexpr std::string_view kNotPdf = "Warning: This file is not a pdf.\n";

using Counts = std::array<int64_t, kKeywordCount>;

// The token scan over a stream of bytes, fed in pieces of any size: the counts
// do not depend on where the pieces are cut. A new Counter starts with zero
// counts and an empty token; a token still open after the last piece is not
// counted.
class Counter {
public:
    void feed(std::span<const uint8_t> bytes);
    const Counts& counts() const { return counts_; }

private:
    void countToken(const char* token, uint64_t length);

    Counts counts_{};
    std::array<char, kTokenKeep + 1> kept_{};  // the last one a spare slot
    uint64_t length_ = 0;  // the token's whole length; only kTokenKeep bytes are kept
};

// Writes the error's text to standard output without a line end; nothing when
// there is no error.
void check(const std::optional<std::string>& error);

// The keyword line of the file at path: the path as given, the 8 header bytes
// raw (zero bytes where the file is shorter), the 21 counts in decimal, all
// separated by commas, and a line feed. kNotPdf when the header does not hold
// "PDF". Open and header-read errors go through check.
std::string Pdfid(const std::string& path);

// The same line for the bytes of the file at path, already read: what Pdfid
// gives for a file that it can open and read.
std::string PdfidBytes(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace xkpdf
