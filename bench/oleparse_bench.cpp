// The macro status of whole files from memory, as the engine asks for it:
// crafted zip containers whose members would inflate to far more than the
// work their size allows, beside a document with a VBA project and random
// bytes of about the bombs' size (which the zip reader refuses at once).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include "oleparse/oleparse.hpp"
#include "oleparse/zip_builder.hpp"

namespace {

using oletest::Bytes;

void run(benchmark::State& state, const Bytes& bytes, int status) {
    if (oleparse::ParseFile(bytes) != status) throw std::logic_error("the benchmark's file has another status");
    for (auto _ : state) benchmark::DoNotOptimize(oleparse::ParseFile(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_ParseFileElevenMemberBomb(benchmark::State& state) {
    static const Bytes bomb = oletest::elevenMemberBomb();
    run(state, bomb, 2);
}
BENCHMARK(BM_ParseFileElevenMemberBomb)->Unit(benchmark::kMicrosecond);

void BM_ParseFileOverlappingBomb(benchmark::State& state) {
    static const Bytes bomb = oletest::overlappingBomb();
    run(state, bomb, 2);
}
BENCHMARK(BM_ParseFileOverlappingBomb)->Unit(benchmark::kMicrosecond);

void BM_ParseFileThousandMemberBomb(benchmark::State& state) {
    static const Bytes bomb = oletest::thousandMemberBomb();
    run(state, bomb, 2);
}
BENCHMARK(BM_ParseFileThousandMemberBomb)->Unit(benchmark::kMicrosecond);

void BM_ParseFileDocm(benchmark::State& state) {
    std::ifstream in(std::string(SORVANE_FIXTURES) + "/oleparse/macro.docm", std::ios::binary);
    const Bytes docm(std::istreambuf_iterator<char>(in), {});
    run(state, docm, 0);
}
BENCHMARK(BM_ParseFileDocm)->Unit(benchmark::kMicrosecond);

void BM_ParseFileRandom(benchmark::State& state) {
    Bytes bytes(1'100'000);
    std::mt19937 rng(18);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    run(state, bytes, 2);
}
BENCHMARK(BM_ParseFileRandom)->Unit(benchmark::kMicrosecond);

}  // namespace
