/*
 * Decides whether a forest scores the file, and on which row, then copies the forest's level and
 * percentage into the outcome.
 */
#include "xk/model_step.hpp"

#include <string>

#include "xk/split.hpp"

namespace xk {

namespace {

// Signed certificates from two signers on are scored even without imports.
constexpr std::int64_t kCertificatesThatForceTheModel = 2;

}  // namespace

ModelOutcome modelStep(const ModelInput& in, const Forest& executableModel, const Forest& pdfModel) {
    ModelOutcome out;
    Row row;
    bool modelOn = false;
    const bool pdfMode = in.kind == ModelKind::Pdf;
    if (pdfMode) {
        row.assign(in.pdfRow.begin(), in.pdfRow.end());
        modelOn = true;
    } else {
        modelOn = in.features != "error";
        if (in.importCount == 0) {
            out.mloutcome = 4;
            modelOn = false;
        }
        for (const std::string_view field : splitAt(in.features, '|')) row.emplace_back(std::string(field));
        // This test comes after the error and import tests, so two or more certificates switch the
        // model back on even after them; the 4 written above is then replaced by the forest's
        // level.
        if (in.certCount >= kCertificatesThatForceTheModel) modelOn = true;
    }
    if (!modelOn) return out;
    const Prediction p = (pdfMode ? pdfModel : executableModel).Predicate(row, pdfMode);
    out.mloutcome = p.level;
    out.percentage = p.percentage;
    out.modelRan = true;
    return out;
}

}  // namespace xk
