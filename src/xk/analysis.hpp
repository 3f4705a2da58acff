// The state of one file's analysis. The driver fills the head of it; the
// inspector steps read it and add their lines, reasons and values; the
// verdict reads it last. It lives for one call of the driver.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe/pe.hpp"
#include "platform/platform.hpp"
#include "xk/content.hpp"
#include "xk/xk.hpp"

namespace xk {

// The 16 verdict flags of a file: the level in flags 0 to 2, the reasons in
// 3 to 12, Voted in 13 and the operating system of the kind in 14 and 15.
class BitsetBool {
public:
    void SetBit(int index, bool on) {
        const auto mask = static_cast<uint16_t>(1u << index);
        bits_ = on ? static_cast<uint16_t>(bits_ | mask) : static_cast<uint16_t>(bits_ & ~mask);
    }
    bool Bit(int index) const { return (bits_ >> index) & 1u; }
    // Bit i of the value is flag i.
    uint16_t Value() const { return bits_; }
    void Clear() { bits_ = 0; }
    int Level() const { return bits_ & 7; }
    void SetLevel(int level) {
        SetBit(0, level & 1);
        SetBit(1, level & 2);
        SetBit(2, level & 4);
    }

private:
    uint16_t bits_ = 0;
};

// Flag indexes.
enum Flag : int {
    kEntropyReason = 3,
    kMoxieReason = 4,
    kPackedReason = 5,
    kImportReason = 6,
    kThresholdReason = 7,
    kWatchReason = 8,
    kMacroReason = 9,
    kVsInfoReason = 10,
    kBase64Reason = 11,
    kYaraReason = 12,
    kVoted = 13,
    kOsLow = 14,
    kOsHigh = 15,
};

enum class Kind { PDF, MZ, ELF, MAC, MOX, UNK };

// The last element of the path as the report lines that carry it write it:
// escaped, so that no byte of a name can end its line or the value early.
std::string fileName(std::string_view path);

// The three-character kind code of the "Majic" line.
const char* majic(Kind kind);
// The kind of a file from its first four bytes (zeros where it is shorter).
Kind kindOf(const std::array<uint8_t, 4>& sig);
// The kind's warning message, or an empty text.
const char* kindWarning(Kind kind);
// Sets flags 14 and 15 for the kind.
void setOsBits(BitsetBool& flags, Kind kind);

// One file's analysis. It lives for one call of the driver and holds all
// that the file's steps share: its bytes, its PE image, its flags and the
// report being built. The run's values are the Engine's.
class Analysis {
public:
    Analysis(Engine& engine, std::string path, bool debug = false, std::string mode = "quiet");
    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;

    Engine& engine;

    // From the caller.
    std::string path;
    bool debug = false;
    std::string mode;

    platform::Time start;
    int64_t size = 0;
    platform::Time mtime;

    std::array<uint8_t, 4> sig{};
    std::string sigText;
    Kind kind = Kind::UNK;
    std::string warning;  // the warning line (a report line), or empty
    bool trFile = false;  // above the word-scan limit
    bool inFull = true;   // at most the analysis limit

    // Every byte of the file, read once. The inspectors read the file only
    // through bytes(), image() and headers().
    Content content;
    std::span<const uint8_t> bytes() const { return content.bytes(); }
    // The PE image and the headers of the bytes, each parsed on its first use
    // and kept for the rest of the analysis.
    const pe::Result<pe::Image>& image();
    const pe::Result<pe::Headers>& headers();

    std::string md5, sha1, sha256, sha512, crc, fuzzy;

    // Word scan.
    std::string words;
    std::string pdbPath;
    int64_t mox = 0;
    int64_t b64 = 0;

    uint64_t xkid1 = 0;
    int64_t xkid2 = 0;

    BitsetBool flags;

    // Flags of the file that its steps set and the verdict reads.
    bool markerSectionFound = false;  // a section named with the build's marker (entropy2)
    bool lowCharacteristics = false;  // a plain image by its characteristics (extract)
    bool certCheck = true;            // every certificate subject names CN, O and C
    bool pdfMode = false;             // the model step scores a PDF row

    // Set by the inspector steps, read by the verdict.
    int64_t certCount = 0;
    int64_t certsLen = 0;
    int64_t mloutcome = 0;
    double modelPercentage = 0;

    // The report text; only ever extended at its end.
    std::string report;

private:
    std::optional<pe::Result<pe::Image>> image_;
    std::optional<pe::Result<pe::Headers>> headers_;
};

}  // namespace xk
