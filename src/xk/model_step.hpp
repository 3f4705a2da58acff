// The engine's model step: which files the forests score, on which row, and
// what becomes of the vote. Pure: it reads only its arguments.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "xk/forest.hpp"

namespace xk {

enum class ModelKind { Pdf, Executable };

struct ModelInput {
    ModelKind kind = ModelKind::Executable;
    // Executables: the feature line of extract (14 fields joined by "|",
    // "error" when the PE reader refused the file, empty after a failure),
    // the number of imported symbols and the number of certificates.
    std::string_view features;
    std::int64_t importCount = 0;
    std::int64_t certCount = 0;
    // PDFs: the ten numbers of the keyword row (eight counts, then 0 and 8).
    std::span<const double> pdfRow;
};

struct ModelOutcome {
    std::int64_t mloutcome = 0;  // the model's level, or 4 for an executable without imports
    double percentage = 0;       // p of the vote; 0 when the model did not run
    bool modelRan = false;
};

// PDFs are always scored by pdfModel, with "0" (malicious) as the class of
// interest. Executables are scored by executableModel on their feature
// fields as texts, unless extract refused the file or found no imports
// (then mloutcome is 4); two or more certificates bring the model back
// whatever those two found. A row that the trees cannot index gives level 0
// and p 0 (see Forest::Predicate).
ModelOutcome modelStep(const ModelInput& in, const Forest& executableModel, const Forest& pdfModel);

}  // namespace xk
