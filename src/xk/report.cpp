#include "base/report_line.hpp"
#include "xk/analysis.hpp"
#include "xk/state.hpp"
#include "xk/xk.hpp"

namespace xk {

bool showSummaryLine = false;
bool returnStrings = false;
bool markerSectionFound = false;
bool lowCharacteristics = false;
bool certCheck = true;
bool pdfMode = false;

std::string pf2(std::string_view msg) { return base::reportLine(msg); }

std::string pf(std::string_view msg) { return base::blockHeaderLine(msg); }

std::string fileName(std::string_view path) {
    size_t end = path.find_last_not_of("/\\");
    if (end == std::string_view::npos) return "";
    path = path.substr(0, end + 1);
    size_t sep = path.find_last_of("/\\");
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string Xklogo() {
    return std::string(kEngineVersion) + " " + SORVANE_NOTICE + "\n";
}

void Tags() { showSummaryLine = true; }
void XkStrings() { returnStrings = true; }

}  // namespace xk
