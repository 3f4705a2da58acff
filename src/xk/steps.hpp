// The inspector steps that run between the report head and the verdict, and
// the driver that runs them.
#pragma once

#include <optional>
#include <string>

#include "xk/analysis.hpp"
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

// The whole analysis of one file with the given steps.
XkResult analyse(Engine& engine, const std::string& path, bool debug, const std::string& mode,
                 const Inspectors& steps, const ContentSeen& seen = {});

}  // namespace xk
