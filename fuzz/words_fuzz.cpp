// Any bytes through the word scan, with the size cap on for inputs of even
// length. What it finds is bounded by the input: no more base64 words than
// UTF-16 pairs, and every line is one found word.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "xk/words.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xk::WatchWords watch;
    const xk::Words w = xk::getwords(std::span<const uint8_t>(data, size), size % 2 == 0, watch);
    if (w.b64 < 0 || static_cast<uint64_t>(w.b64) > size / 2) std::abort();
    if (w.pdbPath.size() > 2 * size || (!w.lines.empty() && w.lines.back() != '\n')) std::abort();
    return 0;
}

#include "replay_main.hpp"
