// A plain, pass-by-pass fuzzy hash that follows the algorithm word for word,
// kept apart from the product so the fast scanner can be checked against it.
#pragma once

#include "ssdeep/ssdeep.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace ssdeep_ref {

// Seven-byte rolling hash: h1 is the sum of the window, h2 weights newer bytes more, h3 shifts and
// xors every byte, and n is the window slot the next byte overwrites.
struct Rolling {
    uint8_t window[7] = {};
    uint32_t h1 = 0, h2 = 0, h3 = 0, n = 0;
};

struct State {
    Rolling rolling;
    int64_t blockSize = 0;
    std::string part1, part2;
    uint32_t blockHash1 = 0x28021967, blockHash2 = 0x28021967;

    void processByte(uint8_t c) {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        blockHash1 = (blockHash1 * 0x01000193u) ^ c;
        blockHash2 = (blockHash2 * 0x01000193u) ^ c;
        Rolling& s = rolling;
        s.h2 = s.h2 - s.h1 + 7u * c;
        s.h1 = s.h1 + c - s.window[s.n];
        s.window[s.n] = c;
        s.n = s.n == 6 ? 0 : s.n + 1;
        s.h3 = (s.h3 << 5) ^ c;
        const uint64_t r = uint32_t(s.h1 + s.h2 + s.h3);
        const uint64_t b = uint64_t(blockSize);
        // A character fires when r mod b is b - 1: at b = 3, r = 8 fires. Part 2 fires only when
        // the doubled size also matches, which implies the part 1 test. The caps of 63 and 31
        // leave room for the final character appended after the last pass.
        if (r % b == b - 1) {
            if (part1.size() < 63) {
                part1 += alphabet[blockHash1 % 64];
                blockHash1 = 0x28021967;
            }
            if (r % (2 * b) == 2 * b - 1 && part2.size() < 31) {
                part2 += alphabet[blockHash2 % 64];
                blockHash2 = 0x28021967;
            }
        }
    }

    // Only the rolling state is reset here, so fuzzyReader must clear the block hashes and parts
    // between passes.
    void process(ssdeep::Reader& in) {
        rolling = Rolling{};
        uint8_t buf[4096];
        for (size_t got; (got = in.read(buf)) > 0;) {
            for (size_t i = 0; i < got; ++i) processByte(buf[i]);
        }
    }
};

inline ssdeep::Result fuzzyReader(ssdeep::Reader& in, int64_t n) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (n < 4096) return {"", "did not process files large enough to produce meaningful results"};
    State st;
    st.blockSize = 3;
    // bs * 64 < n, written so that sizes near the top of int64 cannot overflow.
    while (st.blockSize <= (n - 1) / 64) st.blockSize *= 2;
    for (;;) {
        std::string err;
        // The rewind comes before the size check, so a failed seek is reported even on the pass
        // that would fail for size.
        if (!in.rewind(err)) return {"", err};
        if (st.blockSize < 3) return {"", "unable to establish a sufficient block size"};
        st.process(in);
        if (st.part1.size() >= 32) break;
        st.blockSize /= 2;
        st.blockHash1 = st.blockHash2 = 0x28021967;
        st.part1.clear();
        st.part2.clear();
    }
    const Rolling& s = st.rolling;
    // A rolling value of 0 after the last byte appends no final characters.
    if (uint32_t(s.h1 + s.h2 + s.h3) != 0) {
        st.part1 += alphabet[st.blockHash1 % 64];
        st.part2 += alphabet[st.blockHash2 % 64];
    }
    return {std::to_string(st.blockSize) + ":" + st.part1 + ":" + st.part2, ""};
}

}  // namespace ssdeep_ref
