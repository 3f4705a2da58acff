// Included last by every harness. Without libFuzzer (compilers other than
// clang) a harness replays the input files named on its command line, so
// that kept crashing inputs still run as regressions.
#pragma once

#ifdef SORVANE_FUZZ_REPLAY
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<uint8_t> input(std::istreambuf_iterator<char>(in), {});
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return 0;
}
#endif
