/*
 * Formats the engine's report text: report lines, block-header lines, the escaped last element of
 * a path, and the version-and-notice banner.
 */
#include "base/report_line.hpp"
#include "xk/analysis.hpp"
#include "xk/xk.hpp"

namespace xk {

std::string pf2(std::string_view msg) { return base::reportLine(msg); }

std::string pf(std::string_view msg) { return base::blockHeaderLine(msg); }

std::string fileName(std::string_view path) { return platform::escapeName(platform::lastElement(path)); }

std::string Xklogo() {
    return std::string(kEngineVersion) + " " + SORVANE_NOTICE + "\n";
}

}  // namespace xk
