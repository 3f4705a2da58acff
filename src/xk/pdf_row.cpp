#include "xk/pdf_row.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <string>

#include "xkpdf/xkpdf.hpp"

namespace xk {

namespace {

// The keyword line's fields: the path, the header, then the counts in the
// counter's table order.
constexpr size_t kCountsFrom = 2;
constexpr size_t kLineFields = kCountsFrom + xkpdf::kKeywordCount;

// Fields of the line that the model reads, in row order.
constexpr std::array<size_t, 8> kRowFields = {3, 4, 6, 7, 9, 12, 13, 15};
static_assert(kRowFields[0] == kCountsFrom + xkpdf::keywordIndex("endobj"));
static_assert(kRowFields[1] == kCountsFrom + xkpdf::keywordIndex("stream"));
static_assert(kRowFields[2] == kCountsFrom + xkpdf::keywordIndex("xref"));
static_assert(kRowFields[3] == kCountsFrom + xkpdf::keywordIndex("trailer"));
static_assert(kRowFields[4] == kCountsFrom + xkpdf::keywordIndex("/Page"));
static_assert(kRowFields[5] == kCountsFrom + xkpdf::keywordIndex("/JS"));
static_assert(kRowFields[6] == kCountsFrom + xkpdf::keywordIndex("/JavaScript"));
static_assert(kRowFields[7] == kCountsFrom + xkpdf::keywordIndex("/OpenAction"));

// The two values behind the counts.
constexpr double kRowTail[] = {0, 8};

// An optional sign and one or more decimal digits, nothing else; 0 otherwise.
double decimal(std::string_view field) {
    size_t digits = 0;
    if (!field.empty() && (field[0] == '-' || field[0] == '+')) digits = 1;
    if (digits == field.size()) return 0;
    for (size_t i = digits; i < field.size(); ++i)
        if (field[i] < '0' || field[i] > '9') return 0;
    // from_chars takes no plus sign.
    if (field[0] == '+') field.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return 0;
    return value;
}

}  // namespace

std::vector<double> pdfRow(std::string_view keywordLine) {
    while (!keywordLine.empty() && (keywordLine.back() == '\n' || keywordLine.back() == '\r'))
        keywordLine.remove_suffix(1);

    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t comma = keywordLine.find(',', start);
        fields.push_back(keywordLine.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }

    // The path and the header are written unescaped, so a comma in either
    // adds fields in front of the counts. The counts are always the line's
    // last fields, so a longer line is read from its end.
    const size_t shift = fields.size() > kLineFields ? fields.size() - kLineFields : 0;

    std::vector<double> row;
    row.reserve(kRowFields.size() + std::size(kRowTail));
    for (const size_t f : kRowFields)
        if (f + shift < fields.size()) row.push_back(decimal(fields[f + shift]));
    row.insert(row.end(), std::begin(kRowTail), std::end(kRowTail));
    return row;
}

}  // namespace xk
