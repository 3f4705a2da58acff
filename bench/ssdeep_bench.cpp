#include "ssdeep/ssdeep.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace {

// 64 MiB that looks like a real file mix: stretches of random bytes (packed
// or compressed data), of text-like words and lines, and of zero padding.
std::vector<uint8_t> mixedContent() {
    constexpr size_t kSize = size_t{64} << 20;
    constexpr std::string_view kWords[] = {"the ", "kernel32.dll ", "GetProcAddress ", "return ", "<div class=\"",
                                           "0x00401000 ", "\r\n", "http://example.org/", "LoadLibraryA ", "value = "};
    std::mt19937_64 rng(20261214);
    std::vector<uint8_t> buf;
    buf.reserve(kSize);
    while (buf.size() < kSize) {
        const size_t run = 256 + rng() % 16384;
        switch (rng() % 3) {
        case 0:
            for (size_t i = 0; i < run; ++i) buf.push_back(uint8_t(rng()));
            break;
        case 1:
            for (size_t i = 0; i < run / 8; ++i) {
                const std::string_view w = kWords[rng() % std::size(kWords)];
                buf.insert(buf.end(), w.begin(), w.end());
            }
            break;
        default:
            buf.insert(buf.end(), run / 4, 0);
            break;
        }
    }
    buf.resize(kSize);
    return buf;
}

void BM_FuzzyBytes(benchmark::State& state) {
    static const std::vector<uint8_t> data = mixedContent();
    for (auto _ : state) {
        ssdeep::Result r = ssdeep::FuzzyBytes(data);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_FuzzyBytes)->Unit(benchmark::kMillisecond);

}  // namespace
