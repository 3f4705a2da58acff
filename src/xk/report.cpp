#include "xk/analysis.hpp"
#include "xk/xk.hpp"

namespace xk {

namespace {
std::string splitAtFirstColon(std::string_view msg) {
    std::string out(msg);
    if (size_t c = out.find(':'); c != std::string::npos) out.replace(c, 1, "\":\"");
    return out;
}
}  // namespace

std::string pf2(std::string_view msg) {
    return "    \"" + splitAtFirstColon(msg) + "\",\n";
}

std::string pf(std::string_view msg) {
    return "\"" + splitAtFirstColon(msg) + "\"\n";
}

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

}  // namespace xk
