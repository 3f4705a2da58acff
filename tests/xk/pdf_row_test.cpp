// The PDF model's row from the keyword line: the eight counts it keeps, the
// two values behind them, and lines whose path or header hold commas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xk/pdf_row.hpp"
#include "xkpdf/xkpdf.hpp"

namespace {

std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Every keyword a different number of times: keyword i occurs i + 1 times,
// so a count taken from the wrong field shows.
std::string everyKeywordBody() {
    std::string body = "%PDF-1.7\n";
    for (size_t i = 0; i < xkpdf::kKeywordCount; ++i)
        for (size_t n = 0; n <= i; ++n) body += std::string(xkpdf::pdfKeywords[i]) + " ";
    return body;
}

// endobj, stream, xref, trailer, /Page, /JS, /JavaScript, /OpenAction.
const std::vector<double> kEveryKeywordRow = {2, 3, 5, 6, 8, 11, 12, 14, 0, 8};

TEST(PdfRow, FromKeywordLines) {
    struct Case {
        const char* name;
        std::string line;
        std::vector<double> row;
    };
    const std::string body = everyKeywordBody();
    const std::vector<Case> cases = {
        {"Counts", xkpdf::PdfidBytes("dir/a.pdf", bytesOf(body)), kEveryKeywordRow},
        // A comma in the path or the header adds fields in front of the
        // counts; the counts are still found.
        {"CommaInPath", xkpdf::PdfidBytes("a,b,c.pdf", bytesOf(body)), kEveryKeywordRow},
        {"CommaInHeader", xkpdf::PdfidBytes("a.pdf", bytesOf("%PDF,1,\n" + body.substr(8))), kEveryKeywordRow},
        {"NoCounts", xkpdf::PdfidBytes("a.pdf", bytesOf("%PDF-1.7")), {0, 0, 0, 0, 0, 0, 0, 0, 0, 8}},
        {"JavaScript", xkpdf::PdfidBytes("a.pdf", bytesOf("%PDF-1.7 /OpenAction /JS /JavaScript /JS ")),
         {0, 0, 0, 0, 0, 2, 1, 1, 0, 8}},
        {"NotAPdf", std::string(xkpdf::kNotPdf), {0, 8}},
        // Lines not from the counter: fields that are there are read, line
        // ends at the end are dropped, and a field that is not a decimal
        // number reads 0.
        {"ShortLineWithLineEnds", "p,h,1,7\r\n\n", {7, 0, 8}},
        {"NotNumbers",
         "p,h,0,x,-3,0,+4, 5,0,1.5,0,0,12a,,0,9,0,0,0,0,0,0,0\n",
         {0, -3, 4, 0, 0, 0, 0, 9, 0, 8}},
        {"Empty", "", {0, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xk::pdfRow(c.line), c.row);
    }
}

}  // namespace
