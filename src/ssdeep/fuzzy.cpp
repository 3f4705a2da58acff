#include "ssdeep/ssdeep.hpp"

namespace ssdeep {

// Placeholder until the fuzzy hash lands.
Result FuzzyReader(Reader&, int64_t) {
    return Result{"", "not built"};
}
Result FuzzyBytes(std::span<const uint8_t>) {
    return Result{"", "not built"};
}

}  // namespace ssdeep
