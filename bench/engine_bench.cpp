// Throughput of the engine's passes over every byte of a file.
#include <benchmark/benchmark.h>

#include "xk/digests.hpp"
#include "xk/pe_inspectors.hpp"
#include "xk/words.hpp"

namespace {

constexpr size_t kBufferBytes = 64u << 20;

uint64_t xorshift(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

constexpr char kText[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .\\/=[";

// Like an executable: runs of zeros, of machine code and of text.
const std::vector<uint8_t>& executableLike() {
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(kBufferBytes);
        uint64_t x = 88172645463325252ULL;
        for (size_t i = 0; i < b.size();) {
            const uint64_t r = xorshift(x);
            const size_t run = std::min<size_t>(1 + (r >> 8) % 64, b.size() - i);
            for (size_t j = 0; j < run; ++j, ++i) {
                const uint64_t v = xorshift(x);
                switch (r % 4) {
                    case 0: b[i] = 0; break;
                    case 1: b[i] = static_cast<uint8_t>(kText[v % (sizeof kText - 1)]); break;
                    default: b[i] = static_cast<uint8_t>(v >> 40); break;
                }
            }
        }
        return b;
    }();
    return buf;
}

// The hardest case for the scan: every byte a coin toss between text and
// binary, so words start and end everywhere.
const std::vector<uint8_t>& coinToss() {
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(kBufferBytes);
        uint64_t x = 2463534242ULL;
        for (auto& c : b) {
            const uint64_t v = xorshift(x);
            c = (v & 0x100) ? static_cast<uint8_t>(kText[(v >> 16) % (sizeof kText - 1)])
                            : static_cast<uint8_t>(v >> 40);
        }
        return b;
    }();
    return buf;
}

void scan(benchmark::State& state, const std::vector<uint8_t>& buf) {
    xk::WatchWords watch;
    for (auto _ : state) {
        xk::Words w = xk::getwords(buf, false, watch);
        benchmark::DoNotOptimize(w);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}

void BM_WordScanExecutableLike(benchmark::State& state) { scan(state, executableLike()); }
BENCHMARK(BM_WordScanExecutableLike)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WordScanCoinToss(benchmark::State& state) { scan(state, coinToss()); }
BENCHMARK(BM_WordScanCoinToss)->Unit(benchmark::kMillisecond)->UseRealTime();

// The four digests and the CRC together, as the engine computes them.
void BM_Digests(benchmark::State& state) {
    const auto& buf = executableLike();
    for (auto _ : state) {
        xk::Digests d = xk::digestsOf(buf);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_Digests)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whole-file entropy: one count per byte, then 256 terms.
void BM_Entropy(benchmark::State& state) {
    const auto& buf = executableLike();
    for (auto _ : state) benchmark::DoNotOptimize(xk::calcEntropy(buf));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_Entropy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Long runs of one value: the worst case for a single counting table, where
// each increment waits for the one before.
void BM_EntropyZeros(benchmark::State& state) {
    static const std::vector<uint8_t> zeros(kBufferBytes, 0);
    for (auto _ : state) benchmark::DoNotOptimize(xk::calcEntropy(zeros));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(zeros.size()));
}
BENCHMARK(BM_EntropyZeros)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
