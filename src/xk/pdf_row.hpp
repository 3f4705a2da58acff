// The PDF model's input: the keyword line of xkpdf::Pdfid turned into the
// row of ten numbers that the PDF forest reads.
#pragma once

#include <string_view>
#include <vector>

namespace xk {

// Eight keyword counts (endobj, stream, xref, trailer, /Page, /JS,
// /JavaScript, /OpenAction) followed by 0 and 8. Line ends at the end of the
// line are dropped and the rest is split at every comma; a field that is not
// a decimal number reads 0. A line with fewer fields than a keyword line
// (the not-a-pdf warning) gives the counts that are there, so the warning
// gives only 0 and 8. The model step scores this row with pdfMode on.
std::vector<double> pdfRow(std::string_view keywordLine);

}  // namespace xk
