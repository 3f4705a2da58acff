/*
 * Times fuzzy hashing of one 64 MiB buffer of mixed content, built once on first use and shared by
 * both benchmarks. BM_FuzzyBytes hashes it through the library's byte entry point.
 * BM_FuzzyBytesMultiplyKernel feeds the same bytes through SpanReader into the detail-level reader
 * function with the multiply kernel forced. Both report bytes processed per iteration, so their
 * throughputs compare directly.
 */
#include "ssdeep/kernels.hpp"
#include "ssdeep/ssdeep.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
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
        // Each stretch covers 256 to 16,639 units. Words add run / 8 words of varying length, and
        // zeros add run / 4 bytes, so the three kinds differ in how many bytes they contribute.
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
    // The last stretch usually overshoots; trimming makes the buffer exactly 64 MiB.
    buf.resize(kSize);
    return buf;
}

const std::vector<uint8_t>& data() {
    // Built on the first call only, so generation stays outside the timed loops.
    static const std::vector<uint8_t> bytes = mixedContent();
    return bytes;
}

void BM_FuzzyBytes(benchmark::State& state) {
    const std::vector<uint8_t>& data = ::data();
    for (auto _ : state) {
        ssdeep::Result r = ssdeep::FuzzyBytes(data);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_FuzzyBytes)->Unit(benchmark::kMillisecond);

// The kernel that processors without AVX-512 VBMI run.
class SpanReader : public ssdeep::Reader {
public:
    // Holds a reference only, so the vector must outlive the reader.
    explicit SpanReader(const std::vector<uint8_t>& b) : b_(b) {}
    // Rewinding only resets the position; it always succeeds and leaves the message string
    // untouched.
    bool rewind(std::string&) override {
        pos_ = 0;
        return true;
    }
    size_t read(std::span<uint8_t> buf) override {
        // Returns fewer bytes than asked near the end, and 0 once every byte has been handed out.
        const size_t take = std::min(buf.size(), b_.size() - pos_);
        std::copy_n(b_.begin() + ptrdiff_t(pos_), take, buf.begin());
        pos_ += take;
        return take;
    }

private:
    const std::vector<uint8_t>& b_;
    size_t pos_ = 0;
};

void BM_FuzzyBytesMultiplyKernel(benchmark::State& state) {
    const std::vector<uint8_t>& data = ::data();
    for (auto _ : state) {
        // A fresh reader each iteration starts at position 0.
        SpanReader in(data);
        ssdeep::Result r = ssdeep::detail::fuzzyReader(in, int64_t(data.size()), ssdeep::detail::Kernel::multiply);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_FuzzyBytesMultiplyKernel)->Unit(benchmark::kMillisecond);

}  // namespace
