// The inspector steps that run between the report head and the verdict, and
// the driver that runs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xk/analysis.hpp"
#include "xk/model_step.hpp"
#include "xk/pe_inspectors.hpp"
#include "xk/xk.hpp"

namespace xk {

// One function per step. Each appends its lines to the report and sets its
// reasons and values in the Analysis; the driver decides by kind and size
// which of them run, and in which order.
struct Inspectors {
    void (*versionInfo)(Analysis&);                  // "MZ "
    void (*entropy)(Analysis&);                      // "MZ ", "MOX", "UNK"; in full
    void (*entryPoint)(Analysis&);                   // "MZ "
    void (*certificates)(Analysis&);                 // "MZ "
    std::optional<int> (*macroStatus)(Analysis&);    // "MOX": the compound-file status
    void (*model)(Analysis&);                        // "PDF", "MZ "; in full
    void (*scoreLines)(Analysis&);                   // "MZ "
    void (*ruleScan)(Analysis&);                     // "MZ ", "ELF", "MAC", "UNK"
};

const Inspectors& defaultInspectors();

// What the model step scores for the analysed file: the keyword row of a PDF,
// or the feature line of extract (with its import block) and the certificate
// count of an executable. The model step and the tool that writes the
// training rows both build it here, so the models learn from the rows that
// the engine scores.
struct ModelRow {
    ModelKind kind = ModelKind::Executable;
    ExtractResult extracted;
    std::vector<double> keywordRow;
    std::int64_t certCount = 0;
    // Points into this row.
    ModelInput input() const;
};

// The row of a "PDF" or "MZ " file, after the steps before the model have
// run; nothing for other kinds. Runs extract for an executable.
std::optional<ModelRow> modelRow(Analysis& a);

// The whole analysis of one file with the given steps.
XkResult analyse(Engine& engine, const std::string& path, bool debug, const std::string& mode,
                 const Inspectors& steps, const ContentSeen& seen = {});

}  // namespace xk
