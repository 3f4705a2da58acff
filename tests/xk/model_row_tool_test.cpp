// The training-row tool prints, for each file, the row that the engine's
// model step scores: the same feature line and keyword row as the engine's
// own inspectors give, and whether the step would score it.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "xk/pdf_row.hpp"
#include "xk/pe_fixture.hpp"
#include "xk/pe_inspectors.hpp"
#include "xkpdf/xkpdf.hpp"

namespace {

std::string outputOf(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
        ::pclose(p);
    }
    return out;
}

std::string fixture(const std::string& rel) { return std::string(SORVANE_FIXTURES) + "/" + rel; }

TEST(ModelRowTool, PrintsTheRowsTheModelStepScores) {
#ifndef SORVANE_MODEL_ROW
    GTEST_SKIP() << "the row tool is not built here";
#else
    const std::string exe = fixture("pe/pe32-all-keys.exe");
    const std::string noImports = fixture("pe/pe32-ordinal-only.exe");
    const std::string pdf = fixture("xkpdf/javascript.pdf");
    const std::string doc = fixture("oleparse/plain.doc");
    std::string command = std::string("'") + SORVANE_MODEL_ROW + "'";
    for (const std::string& f : {exe, noImports, doc, pdf}) command += " '" + f + "'";

    std::string pdfValues;
    for (const double v : xk::pdfRow(xkpdf::Pdfid(pdf))) pdfValues += (pdfValues.empty() ? "" : "|") + fmt::format("{}", v);
    const std::string exeRow = xk::extract(pe_test::Inspected(exe).a(), true).features;
    const std::string noImportsRow = xk::extract(pe_test::Inspected(noImports).a(), true).features;
    ASSERT_EQ(pdfValues, "8|1|1|1|1|2|3|1|0|8");
    ASSERT_EQ(exeRow.substr(0, 9), "332|224|7");

    // A file without imports has its row but is not scored; the compound
    // file is not scored at all and prints nothing.
    EXPECT_EQ(outputOf(command), "row\texe\t1\t" + exeRow + "\t" + exe + "\n" +
                                     "row\texe\t0\t" + noImportsRow + "\t" + noImports + "\n" +
                                     "row\tpdf\t1\t" + pdfValues + "\t" + pdf + "\n");
#endif
}

}  // namespace
