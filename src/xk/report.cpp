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

std::string Xklogo() {
    return std::string(kEngineVersion) + " " + SORVANE_NOTICE + "\n";
}

}  // namespace xk
