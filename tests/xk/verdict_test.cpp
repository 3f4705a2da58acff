/*
 * Checks the verdict logic on xk::BitsetBool flag sets that carry a level, system-kind bits set by
 * setOsBits and numbered reason bits. decide takes a VerdictInput whose flags startFlags builds as
 * the driver leaves them. It returns a code, a word and final flags, whose Value() each case
 * compares as a tag. vote is tested on its own for how many reasons raise each level and what
 * stops it. summaryLine is tested for the text it builds from the kind, the level and the set
 * flags.
 */
#include <gtest/gtest.h>
#include <initializer_list>

#include "xk/verdict.hpp"

namespace {

using xk::Kind;

// Flags as the driver leaves them: level 1, the kind's system bits, reasons.
xk::BitsetBool startFlags(Kind kind, std::initializer_list<int> reasons) {
    xk::BitsetBool f;
    f.SetBit(0, true);
    // Kind bits are added before the reason bits, so a case's expected tag includes both.
    xk::setOsBits(f, kind);
    for (int r : reasons) f.SetBit(r, true);
    return f;
}

// Single-letter aliases for the reason bit indices keep the case rows short; some rows also use
// the raw indices 6 and 8.
constexpr int E = xk::kEntropyReason, M = xk::kMoxieReason, P = xk::kPackedReason, T = xk::kThresholdReason,
              C = xk::kMacroReason, V = xk::kVsInfoReason, B = xk::kBase64Reason, Y = xk::kYaraReason;

TEST(Verdict, RuleMatrixAndVote) {
    struct Case {
        const char* name;
        Kind kind;
        std::initializer_list<int> reasons;
        int64_t mloutcome, mox, certsLen, certCount;
        bool marker, lowChar, certCheck;
        int code;
        const char* word;
        unsigned tag;
    } cases[] = {
        // Packed without certificates: straight to malicious; no vote above 4.
        {"packed, no certificate", Kind::MZ, {P}, 1, 0, 35, 0, false, false, true, 5, "malicious", 5 + 32 + 16384},
        {"packed, empty certificate text", Kind::MZ, {P}, 1, 0, 0, 0, false, false, true, 5, "malicious",
         5 + 32 + 16384},
        // A certificate report of more than 36 bytes: one step up, then the
        // executable floor of 3; four reasons vote it up once more.
        {"packed, one certificate", Kind::MZ, {P, E, V}, 1, 0, 400, 1, false, false, true, 3, "suspicious",
         3 + 8 + 32 + 1024 + 16384},
        {"packed, one certificate, four reasons", Kind::MZ, {P, E, V, B}, 1, 0, 400, 1, false, false, true, 4,
         "suspicious high", 4 + 8 + 32 + 1024 + 2048 + 8192 + 16384},
        {"packed, certificate text of exactly 36", Kind::MZ, {P}, 4, 0, 36, 0, false, false, true, 4,
         "suspicious high", 4 + 32 + 16384},
        {"executable floor", Kind::MZ, {}, 2, 0, 35, 0, false, false, true, 3, "suspicious", 3 + 16384},
        {"executable floor after the marker", Kind::MZ, {E}, 6, 0, 35, 0, true, false, true, 3, "suspicious",
         3 + 8 + 16384},
        {"low characteristics", Kind::MZ, {}, 4, 0, 35, 0, false, true, true, 1, "good", 1 + 16384},
        {"low characteristics, Moxie reason votes", Kind::MZ, {M}, 2, 100, 35, 0, false, true, true, 2,
         "low - Moxie", 2 + 16 + 8192 + 16384},
        {"low characteristics, chacha20", Kind::MZ, {M}, 1, 8192, 35, 0, false, true, true, 5, "malicious",
         5 + 16 + 16384},
        {"Moxie lifts to suspicious", Kind::PDF, {M}, 0, 256, 0, 0, false, false, true, 3, "suspicious", 3 + 16},
        {"two certificates", Kind::MZ, {P, E, V, B, Y, T}, 5, 8192, 900, 2, false, false, true, 1, "good",
         1 + 8 + 32 + 128 + 1024 + 2048 + 4096 + 16384},
        {"failed certificate check", Kind::MZ, {}, 1, 0, 900, 2, false, false, false, 6, "malicious critical",
         6 + 16384},
        {"PDF at 2 or less is good", Kind::PDF, {}, 2, 0, 0, 0, false, false, true, 1, "good", 1},
        {"PDF model above 2", Kind::PDF, {}, 3, 0, 0, 0, false, false, true, 3, "suspicious", 3},
        {"macro read", Kind::MOX, {C}, 0, 0, 0, 0, false, false, true, 6, "malicious critical", 6 + 512 + 16384},
        {"zip with entropy only", Kind::MOX, {E}, 0, 0, 0, 0, false, false, true, 2, "low - Entropy",
         2 + 8 + 8192 + 16384},
        {"unknown kind", Kind::UNK, {}, 0, 0, 0, 0, false, false, true, 2, "Unspecified", 1},
        {"unknown kind voted", Kind::UNK, {Y}, 0, 0, 0, 0, false, false, true, 2, "Unspecified", 2 + 4096 + 8192},
        {"ELF voted by Yara", Kind::ELF, {Y}, 0, 0, 0, 0, false, false, true, 2, "low - Yara", 61442},
        {"executable, entropy and packed", Kind::MZ, {E, P}, 3, 0, 36, 0, false, false, true, 3, "suspicious",
         16427},
        {"Mach-O at level 0", Kind::MAC, {}, -1, 0, 0, 0, false, false, true, -1, "", 32768},
        // Past 6 the level bits keep their start value.
        {"level 7 keeps level 1", Kind::ELF, {}, 6, 0, 0, 0, false, false, true, 1, "good", 1 + 49152},
    };
    // Fields not set here keep VerdictInput's defaults. SCOPED_TRACE attaches the case name to
    // every failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xk::VerdictInput in;
        in.flags = startFlags(c.kind, c.reasons);
        in.kind = c.kind;
        in.mloutcome = c.mloutcome;
        in.mox = c.mox;
        in.certsLen = c.certsLen;
        in.certCount = c.certCount;
        in.markerSectionFound = c.marker;
        in.lowCharacteristics = c.lowChar;
        in.certCheck = c.certCheck;
        const xk::Verdict v = xk::decide(in);
        EXPECT_EQ(v.code, c.code);
        EXPECT_EQ(v.word, c.word);
        // The tag is the whole final flag set as one number, so a single comparison covers the
        // level, the kind bits and every reason and vote bit.
        EXPECT_EQ(v.flags.Value(), c.tag);
    }
}

TEST(Verdict, VoteAlone) {
    struct Case {
        const char* name;
        int level;
        std::initializer_list<int> reasons;
        int64_t certCount;
        bool marker;
        int after;
        int reason;  // the flag a "low" vote names
    } cases[] = {
        {"lowest reason wins", 1, {Y, E}, 0, false, 2, E},
        {"Yara alone", 1, {Y}, 0, false, 2, Y},
        {"macro alone", 1, {C}, 0, false, 2, C},
        {"threshold alone", 1, {T}, 0, false, 2, T},
        {"no reason", 1, {}, 0, false, 1, 0},
        {"three reasons at 2", 2, {E, M, P}, 0, false, 3, 0},
        {"two reasons at 2", 2, {E, M}, 0, false, 2, 0},
        {"four reasons at 3", 3, {E, M, P, T}, 0, false, 4, 0},
        {"three reasons at 3", 3, {E, M, P}, 0, false, 3, 0},
        {"six reasons at 4", 4, {E, M, P, T, C, V}, 0, false, 5, 0},
        {"five reasons at 4", 4, {E, M, P, T, C}, 0, false, 4, 0},
        {"eleven reasons at 5", 5, {E, M, P, T, C, V, B, Y, 6, 8}, 0, false, 5, 0},
        {"two certificates silence it", 1, {E}, 2, false, 1, 0},
        {"the marker silences it", 3, {E, M, P, T, C}, 0, true, 3, 0},
    };
    // From the rows: at level 1 one reason lifts to 2, at 2 three reasons lift to 3, at 3 four
    // lift to 4, and at 4 six lift to 5. Level 5 is not lifted even by the ten reasons listed. Two
    // certificates or the marker stop any rise.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xk::BitsetBool f;
        f.SetLevel(c.level);
        for (int r : c.reasons) f.SetBit(r, true);
        // Returns the reason a low vote names, which is the lowest set index (E before Y). It
        // returns 0 when the level stays or rises above 2.
        const int reason = xk::vote(f, c.certCount, c.marker);
        EXPECT_EQ(f.Level(), c.after);
        // kVoted must be set exactly when the level changed.
        EXPECT_EQ(f.Bit(xk::kVoted), c.after != c.level);
        EXPECT_EQ(reason, c.reason);
    }
    // The word of a "low" vote names the reason in full.
    xk::VerdictInput in;
    in.kind = Kind::MOX;
    in.flags = startFlags(Kind::MOX, {C});
    in.certCount = 2;  // level 1 whatever the macro reason gave; the vote stays off
    EXPECT_EQ(xk::decide(in).word, "good");
    in.kind = Kind::ELF;
    in.flags = startFlags(Kind::ELF, {V});
    in.certCount = 0;
    // With no certificates, the vsInfo reason alone votes the ELF file to low, and the word spells
    // that reason out.
    EXPECT_EQ(xk::decide(in).word, "low - vsInfo");
}

TEST(Verdict, SummaryLine) {
    struct Case {
        Kind kind;
        int level;
        std::initializer_list<int> flags;
        const char* line;
    } cases[] = {
        {Kind::MZ, 2, {E, xk::kVoted}, "Windows, Low, Entropy, Voted"},
        {Kind::PDF, 1, {}, "Other, Good"},
        {Kind::MAC, 4, {M, P, 6, T, 8, C, V, B, Y}, "Mac, Suspicious High, Moxie, Packed, Import, Threshold, Watch, "
                                                    "Macro, vsInfo, Base64, Yara"},
        {Kind::ELF, 6, {}, "Linux, Malicious Critical"},
        {Kind::UNK, 0, {}, "Other, "},
        {Kind::MOX, 7, {}, "Windows, "},
        {Kind::MOX, 3, {}, "Windows, Suspicious"},
        {Kind::MZ, 5, {}, "Windows, Malicious"},
    };
    // The line is the system word from the kind bits, then the level word, then each set flag's
    // name in index order. Levels 0 and 7 give an empty level word, and the MOX kind reads as
    // Windows.
    for (const auto& c : cases) {
        xk::BitsetBool f;
        xk::setOsBits(f, c.kind);
        f.SetLevel(c.level);
        for (int i : c.flags) f.SetBit(i, true);
        EXPECT_EQ(xk::summaryLine(f), c.line);
    }
}

}  // namespace
