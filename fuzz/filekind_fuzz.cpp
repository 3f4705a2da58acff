// Any bytes through the file-type detector. Kept inputs: the real files in
// tests/fixtures/filekind/.
#include <cstdint>
#include <span>

#include "filekind/filekind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)filekind::extension(std::span<const uint8_t>(data, size));
    return 0;
}

#include "replay_main.hpp"
