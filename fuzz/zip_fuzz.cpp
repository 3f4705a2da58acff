// Any bytes through the zip path of the macro status: libzip's reading of
// the archive through the metered source, the overlap refusal, the content
// types, the member bound, and each compound member's parse.
#include <cstdint>
#include <span>

#include "oleparse/oleparse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int status = oleparse::ParseFile(std::span<const uint8_t>(data, size));
    if (status < 0 || status > 2) __builtin_trap();
    return 0;
}

#include "replay_main.hpp"
