/*
 * Turns what the steps left in an Analysis into the final level, level word and result code, and
 * writes the closing report and console lines. finishVerdict copies the analysis fields into a
 * VerdictInput and calls decide. decide takes a level from ruleMatrix and stores it in the level
 * bits, then lets vote raise those bits by one step. The word and the code are read from the level
 * bits only after both stages.
 */
#include "xk/verdict.hpp"

#include <cstdio>
#include <fmt/format.h>

#include "platform/console.hpp"
#include "xk/xk.hpp"

namespace xk {

namespace {

// Indexed by the reason bit that vote returns, for the "low - " word that decide builds.
const char* const kReasonNames[16] = {
    " ", " ", " ", "Entropy", "Moxie", "Packed", "Import", "Threshold", "Watch", "Possible Macro Code",
    "vsInfo", "Base64", "Yara", "Voted", " ", " ",
};

const char* const kSummaryWords[16] = {
    "", "", "", ", Entropy", ", Moxie", ", Packed", ", Import", ", Threshold", ", Watch", ", Macro",
    ", vsInfo", ", Base64", ", Yara", ", Voted", "", "",
};

// Indexed by level; levels 0 and 7 have no word, and decide gives them code -1.
const char* const kLevelWords[8] = {
    "", "good", "low  ", "suspicious", "suspicious high", "malicious", "malicious critical", "",
};

const char* const kSummaryTitles[8] = {
    "", "Good", "Low", "Suspicious", "Suspicious High", "Malicious", "Malicious Critical", "",
};

}  // namespace

int64_t ruleMatrix(const VerdictInput& in) {
    int64_t level = in.mloutcome;
    if (in.markerSectionFound || in.lowCharacteristics) level = 1;
    if (in.kind == Kind::PDF && level <= 2) level = 1;
    if (level < 5) {
        // A packed file whose certificate text is 35 bytes goes straight to 5, and one of exactly
        // 36 bytes keeps its level.
        if (in.flags.Bit(kPackedReason)) {
            // The certificate text of a PE file without certificates is 35
            // bytes long; a longer one carries a certificate report.
            if (in.certsLen < 36) {
                level = 5;
            } else if (in.certsLen > 36) {
                level += 1;
            }
        }
        if (!in.lowCharacteristics && in.mox > 0 && level < 3) level = 3;
        // Only the chacha20 weight (0x2000, which is 8192) can reach this, since all the other
        // needle weights in words.cpp add up to 4032.
        if (in.mox >= 8192) level = 5;  // the "chacha20" needle
        if (in.flags.Bit(kMacroReason)) level = 5;
        if (!in.lowCharacteristics && in.kind == Kind::MZ && level < 3) level = 3;
    }
    // This lies outside the level < 5 block, so it can lift a 5 to 6 or a 6 to 7 unless the two
    // tests below override it.
    if (in.kind == Kind::ELF || in.kind == Kind::MAC || in.kind == Kind::MOX || in.kind == Kind::UNK) level += 1;
    // These two come last so that they override everything above: two or more certificates give 1,
    // and a failed certificate check gives 6.
    if (in.certCount >= 2) level = 1;
    if (!in.certCheck) level = 6;
    return level;
}

int vote(BitsetBool& flags, int64_t certCount, bool markerSectionFound) {
    int count = 0;
    for (int i = kEntropyReason; i <= kVoted; ++i) count += flags.Bit(i);
    if (certCount >= 2 || markerSectionFound) count = 0;
    // At most one test can fire: each raises the level to one that an
    // earlier test has already looked at.
    int reason = 0;
    int raised = 0;
    const int level = flags.Level();
    // For example, level 3 with four reason bits set becomes 4 and gains the Voted bit, while with
    // three bits it stays at 3.
    if (count > 5 && level == 4) {
        raised = 5;
    } else if (count > 3 && level == 3) {
        raised = 4;
    } else if (count > 2 && level == 2) {
        raised = 3;
    } else if (count > 0 && level == 1) {
        raised = 2;
        // Only the step from 1 to 2 names a reason, which is the lowest set bit from Entropy up
        // to, but not including, Voted.
        for (int i = kEntropyReason; i < kVoted && reason == 0; ++i)
            if (flags.Bit(i)) reason = i;
    }
    if (raised != 0) {
        flags.SetLevel(raised);
        flags.SetBit(kVoted, true);
    }
    return reason;
}

Verdict decide(const VerdictInput& in) {
    Verdict v;
    v.flags = in.flags;
    const int64_t level = ruleMatrix(in);
    // A level outside 0 to 6, such as a 7 from the kind step, leaves the level bits as the steps
    // set them.
    if (level >= 0 && level <= 6) v.flags.SetLevel(static_cast<int>(level));
    const int voteReason = vote(v.flags, in.certCount, in.markerSectionFound);

    const int bits = v.flags.Level();
    v.word = kLevelWords[bits];
    // For example, level 1 with only the Entropy bit set is voted to 2 and reads "low - Entropy".
    if (bits == 2 && v.flags.Bit(kVoted)) v.word = std::string("low - ") + kReasonNames[voteReason];
    v.code = bits == 0 || bits == 7 ? -1 : bits;
    // Unknown files always end with code 2 and this word, whatever the level bits say.
    if (in.kind == Kind::UNK) {
        v.word = "Unspecified";
        v.code = 2;
    }
    return v;
}

std::string summaryLine(const BitsetBool& flags) {
    static const char* const kSystems[4] = {"Other, ", "Windows, ", "Mac, ", "Linux, "};
    // The two OS bits pick the system: high alone gives Mac, low alone Windows, both Linux, and
    // neither Other. For example, the low bit with level 3, Entropy and Packed gives "Windows,
    // Suspicious, Entropy, Packed".
    std::string line = kSystems[(flags.Bit(kOsHigh) ? 2 : 0) + (flags.Bit(kOsLow) ? 1 : 0)];
    line += kSummaryTitles[flags.Level()];
    for (int i = kEntropyReason; i <= kVoted; ++i)
        if (flags.Bit(i)) line += kSummaryWords[i];
    return line;
}

int finishVerdict(Analysis& a) {
    VerdictInput in;
    in.flags = a.flags;
    in.kind = a.kind;
    in.mloutcome = a.mloutcome;
    in.mox = a.mox;
    in.certsLen = a.certsLen;
    in.certCount = a.certCount;
    in.markerSectionFound = a.markerSectionFound;
    in.lowCharacteristics = a.lowCharacteristics;
    in.certCheck = a.certCheck;
    const Verdict v = decide(in);
    // The decided flags go back into the analysis before the tag line reads their value.
    a.flags = v.flags;

    a.report += pf2(fmt::format("XkTag: {}", v.flags.Value()));
    a.report += pf2(fmt::format("Xk Result: '{}', is likely {}.", fileName(a.path), v.word));
    a.report += fmt::format("    \"Total Time\": \"{}\"\n", platform::durationText(platform::now() - a.start));

    // The report lines are written in every mode, and only the console output depends on the mode.
    if (a.mode != "quiet") {
        std::string out = fmt::format("{} {} {}\n", majic(a.kind), v.word, platform::escapeName(a.path));
        if (a.engine.showSummaryLine()) out += summaryLine(v.flags) + "\n";
        platform::consoleWrite(out);
    }
    return v.code;
}

}  // namespace xk
