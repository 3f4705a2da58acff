// The verdict: rule matrix, vote, level word, result code and tag.
#pragma once

#include <cstdint>
#include <string>

#include "xk/analysis.hpp"

namespace xk {

struct VerdictInput {
    BitsetBool flags;  // as the steps left them
    Kind kind = Kind::UNK;
    int64_t mloutcome = 0;
    int64_t mox = 0;
    int64_t certsLen = 0;
    int64_t certCount = 0;
    bool markerSectionFound = false;
    bool lowCharacteristics = false;
    bool certCheck = true;
};

struct Verdict {
    BitsetBool flags;  // after the rule matrix and the vote
    int code = 0;
    std::string word;  // the level word of the "Xk Result" line
};

Verdict decide(const VerdictInput& in);

// The two stages of decide(): the level the rule matrix gives (the level
// bits take it only when it is 0 to 6), and the vote, which may raise the
// level bits by one step and returns the flag that named a "low" vote (0
// when none did).
int64_t ruleMatrix(const VerdictInput& in);
int vote(BitsetBool& flags, int64_t certCount, bool markerSectionFound);

// The console summary line without its line feed: system, title, reasons.
std::string summaryLine(const BitsetBool& flags);

// Appends the last three report lines, fixes the result code and prints the
// console lines that the mode and the switches ask for.
int finishVerdict(Analysis& a);

}  // namespace xk
