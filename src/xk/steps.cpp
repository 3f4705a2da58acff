// The inspector steps, each turning one inspector's findings into report
// lines, reasons and the values the verdict reads.
#include "xk/steps.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "oleparse/oleparse.hpp"
#include "xk/certificates.hpp"
#include "xk/forest.hpp"
#include "xk/model_step.hpp"
#include "xk/packer.hpp"
#include "xk/pdf_row.hpp"
#include "xkpdf/xkpdf.hpp"
#include "xk/pe_inspectors.hpp"
#include "xk/run.hpp"
#include "xky/xky.hpp"

namespace xk {

namespace {

// Version blocks and certificate texts this short hold no finding.
constexpr size_t kMinBlockLength = 6;
// More keys missing than this marks the version information as suspect.
constexpr long long kNotFoundLimit = 3;
constexpr double kEntropyThreshold = 6.6;
// A section of our own raises the entropy; this much of it is ours.
constexpr double kMarkerDeduction = 2.0;
constexpr double kSmallestByteTerm = 0.0001;

void versionInfo(Analysis& a) {
    const VsInfoResult v = vsversioninfo(a);
    a.report += pf2(fmt::format("VSInfo: {}", v.status));
    if (v.status == 2 || v.notFound > kNotFoundLimit) a.flags.SetBit(kVsInfoReason, true);
    if (v.block.size() >= kMinBlockLength) a.report += v.block;
}

// The section-entropy block and the entry-point line that the two steps
// append are always empty, so nothing is appended for them.
void entropy(Analysis& a) {
    const double whole = calcEntropy(a.bytes());
    const bool sections = a.kind == Kind::MZ;
    double minTerm = 0.1;
    if (sections) minTerm = entropy2(a).minTerm;
    const double value = a.markerSectionFound ? whole - kMarkerDeduction : whole;
    a.report += pf2("Entropy: " + sixDecimals(value));
    if (value > kEntropyThreshold) a.flags.SetBit(kEntropyReason, true);
    if (sections && minTerm < kSmallestByteTerm) a.flags.SetBit(kEntropyReason, true);
    if (a.markerSectionFound) a.flags.SetBit(kEntropyReason, false);
}

void entryPoint(Analysis& a) {
    const SignatureResult s = getSignature(a);
    const PackerResult p = search(s.sigHex, a.markerSectionFound);
    a.report += p.line;
    if (p.status == 0 && !a.markerSectionFound) a.flags.SetBit(kPackedReason, true);
}

// The certificate report, appended whatever its length, and the values the
// rule matrix reads from it.
void certificates(Analysis& a) {
    const pe::Result<pe::Image>& image = a.image();
    const std::string text = image ? getCertificates(*image, a.bytes()) : std::string();
    const CertificateFindings f = readCertificates(text);
    a.report += text;
    a.certsLen = f.certsLen;
    a.certCount = f.certCount;
    if (!f.certCheck) a.certCheck = false;
}

// The compound-file and zip macro status, from the bytes already read.
std::optional<int> macroStatus(Analysis& a) { return oleparse::ParseFile(a.bytes()); }

}  // namespace

ModelInput ModelRow::input() const {
    ModelInput in;
    in.kind = kind;
    in.features = extracted.features;
    in.importCount = extracted.importCount;
    in.certCount = certCount;
    in.pdfRow = keywordRow;
    return in;
}

std::optional<ModelRow> modelRow(Analysis& a) {
    ModelRow row;
    if (a.kind == Kind::PDF) {
        row.kind = ModelKind::Pdf;
        row.keywordRow = pdfRow(xkpdf::PdfidBytes(a.path, a.bytes()));
    } else if (a.kind == Kind::MZ) {
        row.kind = ModelKind::Executable;
        row.extracted = extract(a, true);
        row.certCount = a.certCount;
    } else {
        return std::nullopt;
    }
    return row;
}

namespace {

// PDFs are scored on their keyword counts, executables on their feature row
// (with its import block appended when the PE reader accepted the file).
void model(Analysis& a) {
    a.pdfMode = a.kind == Kind::PDF;
    const std::optional<ModelRow> row = modelRow(a);
    if (!row) return;
    if (row->kind == ModelKind::Executable && row->extracted.features != "error") {
        a.report += row->extracted.importBlock;
    }
    const ModelOutcome m = modelStep(row->input(), builtinExecutableModel(), builtinPdfModel());
    a.mloutcome = m.mloutcome;
    a.modelPercentage = m.percentage;
}

void scoreLines(Analysis& a) {
    const double p = a.modelPercentage;
    a.report += "    \"CVSS Risk\": \"Unknown\",\n";
    a.report += pf2(fmt::format("Xk Percentage: {:4.1f}", p));
    a.report += pf2(fmt::format("Xk Score: {:4.1f}", std::min(0.5 * (p + p / 25.0), 10.0)));
}

// A failure here ends the analysis through the driver's catch for the rule
// scan.
void ruleScan(Analysis& a) {
    const xky::XkyaraResult y = xky::Xkyara(a.engine.run().rules, a.report);
    a.report += pf2(fmt::format("YaraCount: {}", y.count));
    if (y.score == 2) a.flags.SetBit(kYaraReason, true);
}

}  // namespace

const Inspectors& defaultInspectors() {
    static const Inspectors steps{versionInfo, entropy,    entryPoint, certificates,
                                  macroStatus, model,      scoreLines, ruleScan};
    return steps;
}

}  // namespace xk
