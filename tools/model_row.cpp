// sorvane_model_row FILE...: prints the row that the engine's model step
// scores for each file, so that the models are trained on the engine's own
// rows. Each file goes through the engine's analysis up to its model step,
// which here prints instead of scoring; the rule scan is left out, as it
// comes after the model and cannot change the row.
//
// One line per PDF or executable analysed in full, TAB-separated:
//   row, "pdf" or "exe", 1 when the model would score the row (0 for an
//   executable that the step leaves unscored), the row's values joined by
//   "|", the path.
// Other files print no line. Lines that the engine's inspectors print when
// they catch a failure may come between them; they never begin with "row".
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "xk/forest.hpp"
#include "xk/model_step.hpp"
#include "xk/steps.hpp"
#include "xk/xk.hpp"

namespace {

void printRow(xk::Analysis& a) {
    const std::optional<xk::ModelRow> row = xk::modelRow(a);
    if (!row) return;
    const xk::ModelInput in = row->input();
    std::string values;
    if (row->kind == xk::ModelKind::Pdf) {
        for (const double v : row->keywordRow) values += (values.empty() ? "" : "|") + fmt::format("{}", v);
    } else {
        values = row->extracted.features;
    }
    // Scored by forests without trees, the step still tells whether it ran.
    const bool scored = xk::modelStep(in, xk::Forest{}, xk::Forest{}).modelRan;
    fmt::print("row\t{}\t{}\t{}\t{}\n", row->kind == xk::ModelKind::Pdf ? "pdf" : "exe", scored ? 1 : 0, values,
               a.path);
}

void noRuleScan(xk::Analysis&) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: sorvane_model_row FILE...\n", stderr);
        return 2;
    }
    xk::Inspectors steps = xk::defaultInspectors();
    steps.model = printRow;
    steps.ruleScan = noRuleScan;
    xk::Engine engine;
    for (int k = 1; k < argc; ++k) {
        (void)xk::analyse(engine, argv[k], false, "quiet", steps);
        std::fflush(stdout);
    }
    return 0;
}
