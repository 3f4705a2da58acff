// The inspector steps. Those whose inspectors are still to come add nothing
// to the report yet.
#include "xk/steps.hpp"

namespace xk {

namespace {

// Will append the "VSInfo" line and the version block, and set vsInfo.
void versionInfo(Analysis&) {}

// Will append the section-entropy block and the "Entropy" line, and set or
// clear Entropy.
void entropy(Analysis&) {}

// Will append the entry-point line and the "FilePacker" line, and set Packed.
void entryPoint(Analysis&) {}

// Will append the certificate report and set certsLen, certCount and certCheck.
void certificates(Analysis&) {}

// Will return the compound-file and zip macro status.
std::optional<int> macroStatus(Analysis&) { return std::nullopt; }

// Will score the file with its forest and set mloutcome and the percentage;
// appends the import block of an executable.
void model(Analysis&) {}

// Will append the "CVSS Risk", "Xk Percentage" and "Xk Score" lines.
void scoreLines(Analysis&) {}

// Will run the rules over the report so far, append "YaraCount" and set Yara.
void ruleScan(Analysis&) {}

}  // namespace

const Inspectors& defaultInspectors() {
    static const Inspectors steps{versionInfo, entropy,    entryPoint, certificates,
                                  macroStatus, model,      scoreLines, ruleScan};
    return steps;
}

}  // namespace xk
