// The model step: which files the forests score and on what, with small
// forests written here, and the shipped models on real files.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "xk/decrypt.hpp"
#include "xk/file_text.hpp"
#include "xk/forest.hpp"
#include "xk/model_step.hpp"
#include "xk/pe_fixture.hpp"
#include "xk/pe_inspectors.hpp"

namespace {

using xk::ModelInput;
using xk::ModelKind;

// Executables: "1" when field 0 is "332", else "0", 100 times over; with
// readsField3 the trees test field 3 first, so that a one-field row cannot
// be scored. Every leaf names both labels.
std::string exeForest(bool readsField3) {
    const std::string tree =
        readsField3 ? R"({"Root":{"ColumnNo":3,"Value":"x","Left":{"Labels":{"0":1,"1":0}},)"
                      R"("Right":{"ColumnNo":0,"Value":"332","Left":{"Labels":{"0":0,"1":1}},)"
                      R"("Right":{"Labels":{"0":1,"1":0}}}}})"
                    : R"({"Root":{"ColumnNo":0,"Value":"332","Left":{"Labels":{"0":0,"1":1}},)"
                      R"("Right":{"Labels":{"0":1,"1":0}}}})";
    std::string text = "{\"Trees\":[" + tree;
    for (int k = 1; k < 100; ++k) text += "," + tree;
    return text + "]}";
}

// PDFs: 90 trees say "0" when /JS (column 5) is above 0.5, and 10 always say "1".
xk::Forest pdfForest() {
    std::string text = "{\"Trees\":[";
    for (int k = 0; k < 100; ++k) {
        text += k ? "," : "";
        text += k < 90 ? R"({"Root":{"ColumnNo":5,"Value":0.5,"Left":{"Labels":{"0":0,"1":1}},"Right":{"Labels":{"0":1}}}})"
                       : R"({"Root":{"Labels":{"1":2}}})";
    }
    return xk::readForest(text + "]}");
}

TEST(ModelStep, ExecutableCases) {
    const xk::Forest exe = xk::readForest(exeForest(true));
    const xk::Forest pdf = pdfForest();
    const std::string row = "332|224|258|4194304|6|0|2|33088|1048576|0.1|0.2|0.0|0.0|0";
    struct Case {
        const char* what;
        std::string features;
        int64_t imports, certs;
        int64_t mloutcome;
        double percentage;
        bool ran;
    } cases[] = {
        // Every tree votes "1": the top level.
        {"scored", row, 12, 0, 6, 100, true},
        {"scored as texts", "448|224|258|4194304|6|0|2|33088|1048576|0.1|0.2|0.0|0.0|0", 12, 1, 1, 0, true},
        {"no imports", row, 0, 1, 4, 0, false},
        {"refused", "error", 0, 0, 4, 0, false},
        // A refused file with imports cannot happen; it is not scored either.
        {"refused with a count", "error", 3, 0, 0, 0, false},
        // Two certificates bring the model back.
        {"no imports, two certificates", row, 0, 2, 6, 100, true},
        // "error" is a row of one text that the trees cannot index.
        {"refused, two certificates", "error", 0, 2, 0, 0, true},
        {"failed extraction, certificates", "", 0, 5, 0, 0, true},
    };
    for (const auto& c : cases) {
        ModelInput in;
        in.kind = ModelKind::Executable;
        in.features = c.features;
        in.importCount = c.imports;
        in.certCount = c.certs;
        const xk::ModelOutcome out = xk::modelStep(in, exe, pdf);
        EXPECT_EQ(out.mloutcome, c.mloutcome) << c.what;
        EXPECT_DOUBLE_EQ(out.percentage, c.percentage) << c.what;
        EXPECT_EQ(out.modelRan, c.ran) << c.what;
    }
}

TEST(ModelStep, PdfRowsAreScoredForClassZero) {
    const xk::Forest exe = xk::readForest(exeForest(false));
    const xk::Forest pdf = pdfForest();
    const std::array<double, 10> withJs{7, 2, 1, 1, 1, 1, 1, 1, 0, 8};
    const std::array<double, 10> plain{5, 1, 1, 1, 1, 0, 0, 0, 0, 8};
    const std::array<double, 2> unreadable{0, 8};
    struct Case {
        const char* what;
        std::span<const double> row;
        int64_t mloutcome;
        double percentage;
    } cases[] = {
        {"/JS", withJs, 5, 90},
        // Class "0" with a sum of 0: level 0.
        {"plain", plain, 0, 0},
        // The counter could not reopen the file: no prediction.
        {"only 0 and 8", unreadable, 0, 0},
    };
    for (const auto& c : cases) {
        ModelInput in;
        in.kind = ModelKind::Pdf;
        in.pdfRow = c.row;
        // Imports and certificates do not matter for PDFs.
        const xk::ModelOutcome out = xk::modelStep(in, exe, pdf);
        EXPECT_EQ(out.mloutcome, c.mloutcome) << c.what;
        EXPECT_DOUBLE_EQ(out.percentage, c.percentage) << c.what;
        EXPECT_TRUE(out.modelRan) << c.what;
    }
}

std::string dataFile(const std::string& name) {
    return xktest::fileText(std::string(SORVANE_FIXTURES) + "/../../data/" + name);
}

TEST(ShippedModels, DecryptToTheirSourcesAndHoldAHundredTrees) {
    struct Case {
        std::string_view enciphered;
        const char* source;
        const xk::Forest& loaded;
        xk::Forest fresh;
    } cases[] = {
        {xk::exeModel, "exe-model.json", xk::builtinExecutableModel(), xk::loadForest()},
        {xk::pdfModel, "pdf-model.json", xk::builtinPdfModel(), xk::loadForest2()},
    };
    for (const auto& c : cases) {
        const xk::Decoded plain = xk::decrypt(xk::dataKey, c.enciphered);
        ASSERT_EQ(plain.error, "") << c.source;
        const std::string source = dataFile(c.source);
        ASSERT_FALSE(source.empty()) << c.source;
        EXPECT_TRUE(plain.bytes == source) << c.source;
        EXPECT_EQ(c.fresh.Trees.size(), 100u) << c.source;
        EXPECT_EQ(c.loaded.Trees.size(), 100u) << c.source;
        for (const xk::Tree& t : c.loaded.Trees) {
            ASSERT_NE(t.Root, xk::kNoNode) << c.source;
            for (const xk::TreeNode& n : t.nodes) {
                if (!n.Labels) continue;
                int64_t total = 0;
                for (const auto& [label, count] : *n.Labels) total += count;
                EXPECT_GT(total, 0) << c.source;
            }
        }
    }
}

TEST(ShippedModels, ExecutableModelScoresRealFiles) {
    for (const char* fixture : {"pe32-all-keys.exe", "pe64-few-keys.exe", "dll64-no-rsrc.dll"}) {
        const xk::ExtractResult x = xk::extract(pe_test::Inspected(pe_test::fixturePath(fixture)).a(), true);
        ASSERT_GT(x.importCount, 0) << fixture;
        ModelInput in;
        in.features = x.features;
        in.importCount = x.importCount;
        const xk::ModelOutcome out = xk::modelStep(in, xk::builtinExecutableModel(), xk::builtinPdfModel());
        EXPECT_TRUE(out.modelRan) << fixture;
        // Every tree reaches a leaf on a full row, so the sums reach 100.
        EXPECT_GT(out.percentage, 0) << fixture;
        EXPECT_LT(out.percentage, 100) << fixture;
        EXPECT_GE(out.mloutcome, 1) << fixture;
        EXPECT_LE(out.mloutcome, 6) << fixture;
    }
}

TEST(ShippedModels, ExecutableWithoutImportsIsNotScored) {
    const xk::ExtractResult x = xk::extract(pe_test::Inspected(pe_test::fixturePath("pe32-ordinal-only.exe")).a(), true);
    ASSERT_EQ(x.importCount, 0);
    ModelInput in;
    in.features = x.features;
    in.importCount = x.importCount;
    in.certCount = 1;
    const xk::ModelOutcome out = xk::modelStep(in, xk::builtinExecutableModel(), xk::builtinPdfModel());
    EXPECT_EQ(out.mloutcome, 4);
    EXPECT_EQ(out.percentage, 0);
    EXPECT_FALSE(out.modelRan);
}

TEST(ShippedModels, PdfModelRatesScriptedOpeningAboveAPlainPdf) {
    // Keyword rows (endobj, stream, xref, trailer, /Page, /JS, /JavaScript,
    // /OpenAction, 0, 8) of a one-page text PDF and of the same PDF with a
    // JavaScript action run on opening.
    const std::array<double, 10> plain{5, 1, 1, 1, 1, 0, 0, 0, 0, 8};
    const std::array<double, 10> scripted{6, 1, 1, 1, 1, 1, 1, 1, 0, 8};
    ModelInput in;
    in.kind = ModelKind::Pdf;
    in.pdfRow = plain;
    const xk::ModelOutcome a = xk::modelStep(in, xk::builtinExecutableModel(), xk::builtinPdfModel());
    in.pdfRow = scripted;
    const xk::ModelOutcome b = xk::modelStep(in, xk::builtinExecutableModel(), xk::builtinPdfModel());
    EXPECT_TRUE(a.modelRan && b.modelRan);
    EXPECT_GE(a.percentage, 0);
    EXPECT_LE(b.percentage, 100);
    EXPECT_GT(b.percentage, a.percentage);
}

}  // namespace
