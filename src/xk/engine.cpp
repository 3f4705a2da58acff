#include "xk/xk.hpp"

namespace xk {

// Placeholder until the analysis driver lands.
XkResult Xkd(const std::string&, const std::string&) {
    return XkResult{};
}

}  // namespace xk
