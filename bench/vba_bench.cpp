// VBA source decompression: a large module compressed the way Office
// writes it, with copy tokens for the repeats that source code is full of.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "oleparse/oleparse.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The uncompressed size of a full chunk.
constexpr size_t kChunk = 4096;
// Shorter repeats are not worth a two-byte token. Token lengths are stored minus 3.
constexpr size_t kMinMatch = 3;

// Greedy compression chunk by chunk: the longest earlier match in the chunk
// that a copy token can express, found through the last position of each
// three-byte prefix. Falls back to a raw chunk when compression does not pay.
Bytes compress(const std::string& text) {
    // The container's signature byte comes before the first chunk.
    Bytes out{0x01};
    for (size_t start = 0; start < text.size(); start += kChunk) {
        const size_t end = std::min(text.size(), start + kChunk);
        Bytes body;
        // Reset for each chunk, because a copy token cannot reach into an earlier chunk.
        std::vector<int> last(1 << 16, -1);
        // Different prefixes can share a key, so a candidate is confirmed by comparing bytes. This
        // only reads p + 2 when three bytes remain.
        const auto key = [&](size_t p) {
            return (static_cast<uint8_t>(text[p]) << 8 ^ static_cast<uint8_t>(text[p + 1]) << 4 ^
                    static_cast<uint8_t>(text[p + 2])) & 0xFFFF;
        };
        size_t p = start;
        while (p < end) {
            // A placeholder flag byte for the next up-to-eight tokens; bit k set means token k is
            // a copy.
            const size_t flagAt = body.size();
            body.push_back(0);
            for (int bit = 0; bit < 8 && p < end; ++bit) {
                // Copy-token bit splits depend on the position within the chunk, so the longest
                // expressible match shrinks as the chunk fills.
                const oleparse::CopyToken help = oleparse::copytoken_help(p - start);
                const size_t maxLength = help.lengthMask + 3u;
                size_t length = 0, offset = 0;
                // The first byte of a chunk has nothing earlier to copy from.
                if (p + kMinMatch <= end && p > start) {
                    const int candidate = last[key(p)];
                    if (candidate >= static_cast<int>(start)) {
                        size_t n = 0;
                        while (p + n < end && n < maxLength && text[candidate + n] == text[p + n]) ++n;
                        if (n >= kMinMatch) length = n, offset = p - static_cast<size_t>(candidate);
                    }
                }
                const size_t step = length ? length : 1;
                // Records every position the step covers, so later matches can start inside a
                // copied run. This stops where fewer than three bytes remain.
                for (size_t k = p; k < p + step && k + kMinMatch <= end; ++k) last[key(k)] = static_cast<int>(k);
                if (length) {
                    // Offset minus 1 goes in the high bits and length minus 3 in the low bits.
                    // With a bitCount of 12, offset 5 and length 7 give (4 << 4) | 4 = 0x0044.
                    const uint16_t token = static_cast<uint16_t>(((offset - 1) << (16 - help.bitCount)) | (length - 3));
                    body[flagAt] |= static_cast<uint8_t>(1u << bit);
                    // The token is stored low byte first.
                    body.push_back(static_cast<uint8_t>(token));
                    body.push_back(static_cast<uint8_t>(token >> 8));
                } else {
                    body.push_back(static_cast<uint8_t>(text[p]));
                }
                p += step;
            }
        }
        // Only a whole chunk may be stored raw.
        if (end - start == kChunk && body.size() >= kChunk) {
            // Header 0x3FFF, low byte first: a size field of 0xFFF, the signature bits, and a
            // clear compressed flag, followed by the 4,096 raw bytes.
            out.push_back(0xFF);
            out.push_back(0x3F);
            out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(start),
                       text.begin() + static_cast<std::ptrdiff_t>(end));
        } else {
            // 0x8000 marks the chunk compressed and 0x3000 is the signature. The size field counts
            // the two header bytes minus 3, so a 1,000-byte body gives 0xB3E7.
            const uint16_t header = static_cast<uint16_t>(0xB000 | (body.size() + 2 - 3));
            out.push_back(static_cast<uint8_t>(header));
            out.push_back(static_cast<uint8_t>(header >> 8));
            out.insert(out.end(), body.begin(), body.end());
        }
    }
    return out;
}

// 8 MiB of module source: procedures built from eight statement
// shapes with varying names and numbers.
const std::string& moduleSource() {
    // Generated once; the fixed seed makes every run compress the same text.
    static const std::string text = [] {
        // $v and $w stand for names, $n for a number.
        const std::array<std::string, 8> shapes = {
            "    Dim $v As String\r\n",
            "    $v = $w & Chr($n)\r\n",
            "    If Len($v) > $n Then $v = Mid($w, $n, 1)\r\n",
            "    Set $v = CreateObject(\"Scripting.FileSystemObject\")\r\n",
            "    For i = 1 To $n: $v = $v + Asc(Mid($w, i, 1)): Next i\r\n",
            "    Call Shell($v, vbHide)\r\n",
            "    ActiveDocument.Variables(\"$w\").Value = $v\r\n",
            "    ' $v keeps the count of $n entries\r\n",
        };
        std::mt19937 rng(20261214);
        std::string t = "Attribute VB_Name = \"Module1\"\r\n";
        // Stops at the first procedure ending past 8 MiB, so the text slightly exceeds it.
        while (t.size() < (size_t{8} << 20)) {
            t += "Sub Proc" + std::to_string(rng() % 100000) + "()\r\n";
            for (int s = 0; s < 12; ++s) {
                const std::string& shape = shapes[rng() % shapes.size()];
                const std::string v = "var" + std::to_string(rng() % 50);
                const std::string w = "text" + std::to_string(rng() % 50);
                const std::string n = std::to_string(rng() % 1000);
                for (size_t i = 0; i < shape.size(); ++i) {
                    if (shape[i] == '$' && i + 1 < shape.size()) {
                        const char c = shape[++i];
                        // Any letter other than v or w takes the number.
                        t += c == 'v' ? v : c == 'w' ? w : n;
                    } else {
                        t += shape[i];
                    }
                }
            }
            t += "End Sub\r\n\r\n";
        }
        return t;
    }();
    return text;
}

void BM_VbaDecompress(benchmark::State& state) {
    const std::string& text = moduleSource();
    // Compression happens once, outside the timed loop.
    const Bytes packed = compress(text);
    // The round trip is checked before timing, so a mismatch fails the run instead of timing wrong
    // output.
    if (oleparse::DecompressStream(packed) != Bytes(text.begin(), text.end()))
        throw std::logic_error("the benchmark's container does not decompress to its source");
    for (auto _ : state) benchmark::DoNotOptimize(oleparse::DecompressStream(packed));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    // The compressed size as a fraction of the source, showing how many copy tokens the
    // decompressor meets.
    state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(text.size());
}
BENCHMARK(BM_VbaDecompress)->Unit(benchmark::kMillisecond);

}  // namespace
