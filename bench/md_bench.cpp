// The master digest list: one load of a list of a million records as an
// operator's tool writes it (UTF-16LE with mark, about 107 characters a
// line), and one lookup in it. bench/master_digest.sh measures the whole
// program with such a list.
#include "plugin_qor/md.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kRecords = 1'000'000;

std::string hexDigest(std::mt19937_64& rng) {
    static const char kHex[] = "0123456789abcdef";
    std::string d(64, '0');
    for (char& c : d) c = kHex[rng() % 16];
    return d;
}

struct List {
    std::vector<std::string> digests;  // sorted
    std::string bytes;                 // the file
};

const List& list() {
    static const List l = [] {
        List out;
        std::mt19937_64 rng(20261214);
        for (size_t i = 0; i < kRecords; ++i) out.digests.push_back(hexDigest(rng));
        std::sort(out.digests.begin(), out.digests.end());
        std::string text;
        text.reserve(kRecords * 110);
        for (size_t i = 0; i < kRecords; ++i) {
            text += out.digests[i];
            text += "\tC:\\Program Files\\Vendor\\bin\\module" + std::to_string(i) + ".dll\t" +
                    std::to_string(100000 + i % 900000) + "\r\n";
        }
        out.bytes = "\xFF\xFE";
        out.bytes.reserve(2 + 2 * text.size());
        for (char c : text) {
            out.bytes += c;
            out.bytes += '\0';
        }
        return out;
    }();
    return l;
}

void BM_LoadList(benchmark::State& state) {
    const List& l = list();
    for (auto _ : state) {
        const plugin_qor::ListRead r = plugin_qor::readKeys(l.bytes);
        if (r.keys.size() != kRecords) state.SkipWithError("wrong number of keys");
        benchmark::DoNotOptimize(r.keys.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.bytes.size()));
    state.counters["records"] = kRecords;
}
BENCHMARK(BM_LoadList)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State& state) {
    const List& l = list();
    const plugin_qor::ListRead r = plugin_qor::readKeys(l.bytes);
    std::mt19937_64 rng(7);
    size_t i = 0;
    for (auto _ : state) {
        // Half present (upper case, as the engine's digest may come), half absent.
        std::string q = i % 2 ? l.digests[rng() % kRecords] : hexDigest(rng);
        if (i++ % 4 == 1) std::transform(q.begin(), q.end(), q.begin(), [](char c) { return char(std::toupper(c)); });
        benchmark::DoNotOptimize(plugin_qor::MD(r.keys, q));
    }
}
BENCHMARK(BM_Lookup);

}  // namespace
