// Throughput of the PDF keyword counter on a large PDF-like file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "xkpdf/xkpdf.hpp"

namespace {

// 64 MiB laid out like a PDF: object headers and dictionaries full of names
// and keywords, each followed by a stream of compressed-looking random bytes.
const std::string& pdfLike() {
    static const std::string buf = [] {
        constexpr size_t kSize = size_t{64} << 20;
        std::mt19937_64 rng(20261214);
        std::string b = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
        b.reserve(kSize + 8192);
        for (int obj = 1; b.size() < kSize; ++obj) {
            b += std::to_string(obj) + " 0 obj\n<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >>";
            if (obj % 50 == 0) b += " /AA << /O << /S /JavaScript /JS (app.alert\\(1\\)) >> >> /OpenAction 9 0 R";
            const size_t len = 512 + rng() % 8192;
            b += " /Filter /FlateDecode /Length " + std::to_string(len) + " >>\nstream\n";
            for (size_t i = 0; i < len; ++i) b += static_cast<char>(rng());
            b += "\nendstream\nendobj\n";
        }
        b += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Root 1 0 R >>\nstartxref\n0\n%%EOF\n";
        return b;
    }();
    return buf;
}

void BM_PdfidBytes(benchmark::State& state) {
    const std::string& b = pdfLike();
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    for (auto _ : state) benchmark::DoNotOptimize(xkpdf::PdfidBytes("bench.pdf", bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.size()));
}
BENCHMARK(BM_PdfidBytes)->Unit(benchmark::kMillisecond);

// Text only: tokens start and end at every few bytes.
void BM_CounterDenseText(benchmark::State& state) {
    static const std::string text = [] {
        std::string t;
        const std::string words[] = {"/Type /Page ", "obj ", "endobj\n", "/JS ", "<< /Length 12 >>\n", "abc/def/ghi "};
        std::mt19937_64 rng(7);
        while (t.size() < (size_t{16} << 20)) t += words[rng() % std::size(words)];
        return t;
    }();
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    for (auto _ : state) {
        xkpdf::Counter c;
        c.feed(bytes);
        benchmark::DoNotOptimize(c.counts());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CounterDenseText)->Unit(benchmark::kMillisecond);

}  // namespace
