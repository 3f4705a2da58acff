#include "xk/analysis.hpp"

#include <string_view>

namespace xk {

namespace {
bool sigIs(const std::array<uint8_t, 4>& sig, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return sig[0] == a && sig[1] == b && sig[2] == c && sig[3] == d;
}
}  // namespace

const char* majic(Kind kind) {
    switch (kind) {
        case Kind::PDF: return "PDF";
        case Kind::MZ: return "MZ ";
        case Kind::ELF: return "ELF";
        case Kind::MAC: return "MAC";
        case Kind::MOX: return "MOX";
        case Kind::UNK: break;
    }
    return "UNK";
}

Kind kindOf(const std::array<uint8_t, 4>& sig) {
    // The letters may sit anywhere within the four bytes, so a file that
    // starts "MZPD" is still an executable and "xPDF" a PDF.
    const std::string_view text(reinterpret_cast<const char*>(sig.data()), sig.size());
    if (text.find("PDF") != std::string_view::npos) return Kind::PDF;
    if (text.find("MZ") != std::string_view::npos) return Kind::MZ;
    if (text.find("ELF") != std::string_view::npos) return Kind::ELF;
    // Only the little-endian Mach-O forms and the fat header read backwards;
    // cafebabe is as often a Java class file.
    if (sigIs(sig, 0xce, 0xfa, 0xed, 0xfe) || sigIs(sig, 0xcf, 0xfa, 0xed, 0xfe) ||
        sigIs(sig, 0xbe, 0xba, 0xfe, 0xca))
        return Kind::MAC;
    if (sigIs(sig, 0xd0, 0xcf, 0x11, 0xe0) || sigIs(sig, 0x50, 0x4b, 0x03, 0x04)) return Kind::MOX;
    return Kind::UNK;
}

const char* kindWarning(Kind kind) {
    switch (kind) {
        case Kind::ELF: return "Warning: ELF File not capable of analysis.";
        case Kind::MAC: return "Error: MacOS File not capable of analysis.";
        default: return "";
    }
}

void setOsBits(BitsetBool& flags, Kind kind) {
    bool high = false, low = false;
    switch (kind) {
        case Kind::MZ:
        case Kind::MOX: low = true; break;
        case Kind::ELF: high = low = true; break;
        case Kind::MAC: high = true; break;
        case Kind::PDF:
        case Kind::UNK: break;
    }
    flags.SetBit(kOsHigh, high);
    flags.SetBit(kOsLow, low);
}

}  // namespace xk
