// The two byte kernels behind the fuzzy hash, open to the tests so that both
// can be checked on a machine that would only ever pick one.
#pragma once

#include "ssdeep/ssdeep.hpp"

namespace ssdeep::detail {

enum class Kernel {
    multiply,  // 16-bit lanes multiplied per byte; any processor
    permute,   // byte lanes permuted per byte; x86-64 with AVX-512 VBMI
};

bool permuteAvailable();
Result fuzzyReader(Reader& in, int64_t n, Kernel kernel);

}  // namespace ssdeep::detail
