#include "xk/words.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <string_view>
#include <unordered_map>

#include "xk/xk.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xk {

namespace {

// A word is emitted only when it is longer than this many characters.
constexpr size_t kMinWordLength = 4;

// Byte classes as flags, one table entry per byte value.
enum : uint8_t { kEnds = 1, kZero = 2, kBackslash = 4, kOdd = 8, kEquals = 16 };

constexpr std::array<uint8_t, 256> makeClasses() {
    std::array<uint8_t, 256> t{};
    for (auto& f : t) f = kEnds;
    t[0x00] = kZero;
    t[0x20] = 0;
    for (int c = 0x2E; c <= 0x39; ++c) t[c] = 0;
    t[0x3D] = kOdd | kEquals;
    for (int c = 0x41; c <= 0x5A; ++c) t[c] = 0;
    t[0x5B] = kOdd;
    t[0x5C] = kOdd | kBackslash;
    for (int c = 0x61; c <= 0x7A; ++c) t[c] = 0;
    return t;
}
constexpr std::array<uint8_t, 256> kClasses = makeClasses();

// One bit per byte of a block of up to 64 bytes, bit b for byte b.
struct Masks {
    uint64_t ends = 0, zero = 0, backslash = 0, odd = 0, equals = 0;
};

Masks classifyScalar(const uint8_t* p, size_t m) {
    Masks k;
    for (size_t b = 0; b < m; ++b) {
        const uint64_t f = kClasses[p[b]];
        k.ends |= (f & 1) << b;
        k.zero |= ((f >> 1) & 1) << b;
        k.backslash |= ((f >> 2) & 1) << b;
        k.odd |= ((f >> 3) & 1) << b;
        k.equals |= ((f >> 4) & 1) << b;
    }
    return k;
}

#if defined(__SSE2__)
Masks classify64(const uint8_t* p) {
    Masks k;
    const __m128i zero = _mm_setzero_si128();
    for (int q = 0; q < 4; ++q) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
        auto is = [&](uint8_t c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c))); };
        // lo <= x <= hi, unsigned: x - lo wraps above hi - lo otherwise.
        auto in = [&](uint8_t lo, uint8_t hi) {
            const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo)));
            return _mm_cmpeq_epi8(_mm_subs_epu8(t, _mm_set1_epi8(static_cast<char>(hi - lo))), zero);
        };
        const __m128i z = _mm_cmpeq_epi8(x, zero);
        const __m128i bs = is(0x5C);
        const __m128i eq = is(0x3D);
        const __m128i odd = _mm_or_si128(_mm_or_si128(bs, eq), is(0x5B));
        const __m128i word = _mm_or_si128(_mm_or_si128(_mm_or_si128(is(0x20), in(0x2E, 0x39)), eq),
                                          _mm_or_si128(in(0x41, 0x5C), in(0x61, 0x7A)));
        auto bits = [](__m128i v) { return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(v))); };
        const int at = 16 * q;
        k.ends |= (~bits(_mm_or_si128(word, z)) & 0xFFFF) << at;
        k.zero |= bits(z) << at;
        k.backslash |= bits(bs) << at;
        k.odd |= bits(odd) << at;
        k.equals |= bits(eq) << at;
    }
    return k;
}
#else
Masks classify64(const uint8_t* p) { return classifyScalar(p, 64); }
#endif

// Bits a to b - 1, for 0 <= a <= b <= 64.
constexpr uint64_t bitRange(unsigned a, unsigned b) {
    const uint64_t upTo = b >= 64 ? ~0ULL : (1ULL << b) - 1;
    const uint64_t below = a >= 64 ? ~0ULL : (1ULL << a) - 1;
    return upTo & ~below;
}

struct Needle {
    const char* text;
    const char* tag;
    int64_t weight;
};

constexpr Needle kNeedles[] = {
    {"chacha20", " chacha20", 0x2000}, {"shockwave", " shockwave", 0x400},
    {"flash", " flash", 0x100},        {"JavaScript", " JavaScript", 0x200},
    {".cab", " .cab", 0x800},
};

// The needles a word-lines text holds, in table order: each one's tag and weight.
template <typename F>
void forEachNeedle(std::string_view text, F&& f) {
    auto has = [text](const char* needle) { return text.find(needle) != std::string_view::npos; };
    for (const Needle& needle : kNeedles)
        if (has(needle.text)) f(needle.tag, needle.weight);
    if (has("inflate") && has("deflate") && has("Adler")) f(" inde_Adler", 0x80);
    if (has("xkxkixki2")) f(" xk.dll", 0x40);
}

// A seed holding a byte that never joins a word ("_", "`", "'") can never be
// found in one.
bool findable(std::string_view key) {
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return (kClasses[static_cast<uint8_t>(c)] & (kEnds | kZero)) == 0; });
}

// Appends the word between start and end, zeros dropped and backslashes
// doubled.
void appendWord(std::string& out, const uint8_t* d, size_t start, size_t end) {
    for (size_t j = start; j < end; ++j) {
        const uint8_t c = d[j];
        if (c == 0) continue;
        out.push_back(static_cast<char>(c));
        if (c == '\\') out.push_back('\\');
    }
}

// The build's baseline processor has no population-count instruction, and
// the block walk below counts bits all the time; where the processor has one
// the loader picks a copy of the walk that uses it. Not under
// ThreadSanitizer: GCC instruments the picking function too, and the loader
// runs it before the sanitizer's run time is set up, which crashes at start.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__)
#define XK_POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define XK_POPCNT_CLONES
#endif

XK_POPCNT_CLONES void scanWords(const uint8_t* d, size_t n, Words& out, WatchWords& watch) {
    std::string& lines = out.lines;
    // Blocks of 64 bytes become bit masks of their byte classes; the walk
    // then jumps from word to word with bit counts, so that the cost does not
    // hang on how often text and binary alternate. Across blocks the word in
    // progress is kept as where it starts, how many characters it has and
    // its odd tail; its text is only built when it is long enough to be
    // emitted. The word still in progress when the data ends is dropped.
    size_t start = 0;
    uint64_t len = 0;
    uint64_t oddTail = 0;
    bool odd = false;
    for (size_t base = 0; base < n; base += 64) {
        const size_t m = std::min<size_t>(64, n - base);
        const Masks k = m == 64 ? classify64(d + base) : classifyScalar(d + base, m);
        const uint64_t word = bitRange(0, static_cast<unsigned>(m)) & ~k.ends & ~k.zero;
        const uint64_t ends = k.ends & bitRange(0, static_cast<unsigned>(m));
        unsigned pos = 0;
        while (pos < m) {
            if (len == 0) {
                // No word in progress: end bytes and zeros up to the next
                // word byte change nothing.
                const uint64_t next = word & ~bitRange(0, pos);
                if (next == 0) break;
                pos = static_cast<unsigned>(std::countr_zero(next));
                start = base + pos;
            }
            const uint64_t endsAfter = ends & ~bitRange(0, pos);
            const unsigned e = endsAfter != 0 ? static_cast<unsigned>(std::countr_zero(endsAfter))
                                              : static_cast<unsigned>(m);
            const uint64_t part = bitRange(pos, e);
            const uint64_t w = word & part;
            // In UTF-16 text a run of "=" counts once, at its second sign,
            // once the word is longer than 7 characters.
            for (uint64_t eqs = k.equals & part; eqs != 0; eqs &= eqs - 1) {
                const unsigned b = static_cast<unsigned>(std::countr_zero(eqs));
                const size_t i = base + b;
                const uint64_t upTo = bitRange(pos, b + 1);
                const uint64_t lenAt = len + std::popcount(w & upTo) + std::popcount(k.backslash & upTo);
                if (i > 7 && lenAt > 7 && d[i - 1] == 0 && d[i - 2] == '=' && d[i - 3] == 0 && d[i - 4] != '=')
                    ++out.b64;
            }
            len += std::popcount(w) + std::popcount(k.backslash & part);
            if (odd) {
                oddTail += std::popcount(w);
            } else if (const uint64_t o = k.odd & part; o != 0) {
                odd = true;
                oddTail += std::popcount(w & bitRange(static_cast<unsigned>(std::countr_zero(o)), e));
            }
            if (e == m) break;  // the word goes on in the next block
            const size_t end = base + e;
            if (len > kMinWordLength) {
                // The line that pf makes of the word: a word holds no colon.
                lines += "    \"";
                const size_t wordAt = lines.size();
                appendWord(lines, d, start, end);
                const std::string_view text(lines.data() + wordAt, lines.size() - wordAt);
                if (text.ends_with(".pdb")) out.pdbPath = text;
                if (oddTail > 3) watch.count(text);
                lines += "\"\n";
            }
            len = 0;
            oddTail = 0;
            odd = false;
            pos = e + 1;
        }
    }
}

}  // namespace

WatchWords::WatchWords() {
    static constexpr const char* kSeeds[] = {
        "Linked",
        "_RANDOMX",
        "`vector deleting destructor'",
        "`default constructor closure'",
        "`scalar deleting destructor'",
        "`vector constructor iterator'",
        "`vector destructor iterator'",
        "`vector vbase constructor iterator'",
        "`virtual displacement map'",
        "`eh vector constructor iterator'",
        "`eh vector destructor iterator'",
        "`eh vector vbase constructor iterator'",
    };
    for (const char* s : kSeeds) add(s, 0);
    for (const char* s : kSeeds)
        if (findable(s)) findable_.emplace_back(s);
}

void WatchWords::add(std::string key, int64_t count) {
    keyBytes_ += key.size();
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), count);
}

void WatchWords::count(std::string_view word) {
    // Every key added later is a word that held one of the seed keys, so a
    // word that holds none of the seeds holds no later key either, and one
    // that does meets a seed first in table order. Testing the seeds alone
    // gives the same outcome without a walk that grows with the run.
    for (const std::string& seed : findable_) {
        if (word.find(seed) == std::string_view::npos) continue;
        std::string key(word);
        const std::lock_guard lock(mu_);
        if (auto it = index_.find(key); it != index_.end()) {
            ++entries_[it->second].second;
        } else if (key.size() <= kWatchWordBytesMax - keyBytes_) {
            add(std::move(key), 1);
        }
        return;
    }
}

WatchWords::Entries WatchWords::entries() const {
    const std::lock_guard lock(mu_);
    return entries_;
}

size_t WatchWords::keyBytes() const {
    const std::lock_guard lock(mu_);
    return keyBytes_;
}

std::string moxieWords(const WatchWords& watch, std::string_view lines) {
    std::string moxie;
    for (const auto& [key, count] : watch.entries())
        if (count > 0) moxie += key;
    forEachNeedle(lines, [&](const char* tag, int64_t) { moxie += tag; });
    return moxie;
}

Words getwords(std::span<const uint8_t> data, bool capScan, WatchWords& watch) {
    Words out;
    const uint8_t* d = data.data();
    size_t n = data.size();
    if (capScan && n > static_cast<size_t>(XkFileLimit)) n = static_cast<size_t>(XkFileLimit);

    // Words are many on binary data; sparing the regrowth of the text pays.
    out.lines.reserve(n);
    scanWords(d, n, out, watch);
    out.lines.shrink_to_fit();

    forEachNeedle(out.lines, [&](const char*, int64_t weight) { out.mox += weight; });
    return out;
}

}  // namespace xk
