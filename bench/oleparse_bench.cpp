// The macro status of whole files from memory, as the engine asks for it:
// crafted zip containers whose members would inflate to far more than the
// work their size allows, or whose directory names one member's bytes again
// and again, and documents with large embedded pictures, each beside random
// bytes of the same size (which the zip reader refuses at once), and a
// document with a VBA project.
#include <benchmark/benchmark.h>

#include <deque>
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
    run(state, bomb, 1);
}
BENCHMARK(BM_ParseFileElevenMemberBomb)->Unit(benchmark::kMicrosecond);

void BM_ParseFileOverlappingBomb(benchmark::State& state) {
    static const Bytes bomb = oletest::overlappingBomb();
    run(state, bomb, 1);
}
BENCHMARK(BM_ParseFileOverlappingBomb)->Unit(benchmark::kMicrosecond);

void BM_ParseFileThousandMemberBomb(benchmark::State& state) {
    static const Bytes bomb = oletest::thousandMemberBomb();
    run(state, bomb, 1);
}
BENCHMARK(BM_ParseFileThousandMemberBomb)->Unit(benchmark::kMicrosecond);

void BM_ParseFileDocm(benchmark::State& state) {
    std::ifstream in(std::string(SORVANE_FIXTURES) + "/oleparse/macro.docm", std::ios::binary);
    const Bytes docm(std::istreambuf_iterator<char>(in), {});
    run(state, docm, 0);
}
BENCHMARK(BM_ParseFileDocm)->Unit(benchmark::kMicrosecond);

Bytes randomBytes(size_t size) {
    Bytes bytes(size);
    std::mt19937 rng(18);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

void BM_ParseFileRandom(benchmark::State& state) {
    static const Bytes bytes = randomBytes(1'100'000);
    run(state, bytes, 2);
}
BENCHMARK(BM_ParseFileRandom)->Unit(benchmark::kMicrosecond);

// Each case, then random bytes of its size.
template <typename Make>
void registerBesideRandom(const char* name, Make make, int status) {
    static std::deque<Bytes> kept;  // the benchmarks run after registration
    const Bytes& bytes = kept.emplace_back(make());
    const Bytes& random = kept.emplace_back(randomBytes(bytes.size()));
    benchmark::RegisterBenchmark(name, [&bytes, status](benchmark::State& s) { run(s, bytes, status); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string(name) + "/random").c_str(), [&random](benchmark::State& s) {
        run(s, random, 2);
    })->Unit(benchmark::kMicrosecond);
}

const bool kRegistered = [] {
    // A deflate stream of 400,000 empty blocks named by 10,000 entries, and
    // eleven members of 99 MB whose headers say 4,096.
    registerBesideRandom("BM_ParseFileEmptyBlocks10000Entries", oletest::emptyBlocksZip, 1);
    registerBesideRandom("BM_ParseFileUnderstatedDirectory", oletest::understatedZip, 1);
    // Honest documents with embedded pictures: 50 MB, 110 MB, one of 105 MB.
    constexpr size_t kMB = 1'000'000;
    registerBesideRandom("BM_ParseFilePictures2x25MB", [] { return oletest::documentWithPictures(2, 25 * kMB); }, 1);
    registerBesideRandom("BM_ParseFilePictures11x10MB", [] { return oletest::documentWithPictures(11, 10 * kMB); }, 1);
    registerBesideRandom("BM_ParseFilePicture105MB", [] { return oletest::documentWithPictures(1, 105 * kMB); }, 1);
    return true;
}();

}  // namespace
