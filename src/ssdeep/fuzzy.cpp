#include "ssdeep/kernels.hpp"
#include "ssdeep/ssdeep.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define SSDEEP_PERMUTE_LANES 1
#endif

namespace ssdeep {
namespace {

constexpr int kRollingWindow = 7;
constexpr uint32_t kBlockHashStart = 0x28021967;
constexpr int64_t kMinBlockSize = 3;
constexpr size_t kDigestLength = 64;
constexpr size_t kPart1Max = kDigestLength - 1;      // characters appended during the scan
constexpr size_t kPart2Max = kDigestLength / 2 - 1;  // the same for part 2
constexpr size_t kPart1Enough = kDigestLength / 2;   // fewer part-1 characters force a halving
constexpr int64_t kMinInput = 4096;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr const char* kTooSmall = "did not process files large enough to produce meaningful results";
constexpr const char* kNoBlockSize = "unable to establish a sufficient block size";

// The digest only ever shows a block hash modulo 64, and the multiplier
// 0x01000193 is 19 modulo 64, so a 16-bit lane multiplied by 19 carries the
// same low six bits as the full 32-bit product; the lanes are read modulo 64.
constexpr uint16_t kLaneMul = 0x01000193 % 64;
constexpr uint16_t kLaneStart = kBlockHashStart & 0xffff;
static_assert(kLaneMul == 19 && kLaneStart % 64 == kBlockHashStart % 64);

// One pass at block size 3*2^k depends on nothing but the input and k, so a
// single read of the input serves every candidate block size from the start
// value down: r modulo 3*2^k is 3*2^k - 1 exactly when r+1 is divisible by 3
// and by 2^k, so the levels that fire on a byte are 0 to ctz(r+1). A
// candidate is named by that exponent k (its level).
constexpr int kLevelsPerScan = 32;
constexpr int kLanesPerVector = 8;
constexpr size_t kReadChunk = size_t{1} << 16;

// Eight 16-bit lanes: one machine vector on x86-64 (SSE2) and most others.
typedef uint16_t Lanes __attribute__((vector_size(2 * kLanesPerVector)));

// Every byte value spread over all lanes, to be XORed into the block hashes.
struct ByteSpread {
    std::array<Lanes, 256> v;
    ByteSpread() {
        for (unsigned c = 0; c < 256; ++c) v[c] = Lanes{} + uint16_t(c);
    }
};
const ByteSpread& byteSpread() {
    static const ByteSpread spread;
    return spread;
}

#ifdef SSDEEP_PERMUTE_LANES
// Modulo 64 one byte maps every block-hash value h to (19h ^ c) mod 64, and
// that map depends on c modulo 64 only: a 64-entry table per value, which a
// single byte permute applies to 64 lanes at once.
struct ByteMaps {
    alignas(64) std::array<std::array<uint8_t, 64>, 64> t{};
    constexpr ByteMaps() {
        for (unsigned c = 0; c < 64; ++c) {
            for (unsigned h = 0; h < 64; ++h) t[c][h] = uint8_t((h * kLaneMul ^ c) % 64);
        }
    }
};
constexpr ByteMaps kMaps;

// The maps of two bytes in a row, one table per pair of values modulo 64
// (256 KiB, built on first use): a block without triggers takes one permute
// per two bytes.
struct PairMaps {
    alignas(64) std::array<std::array<uint8_t, 64>, 64 * 64> t;
    PairMaps() {
        for (unsigned a = 0; a < 64; ++a) {
            for (unsigned b = 0; b < 64; ++b) {
                for (unsigned h = 0; h < 64; ++h) t[a * 64 + b][h] = kMaps.t[b][kMaps.t[a][h]];
            }
        }
    }
};
const PairMaps& pairMaps() {
    static const PairMaps maps;
    return maps;
}
#endif

// The rolling hash over the last 7 bytes. The scan reads the byte that
// leaves the window straight from the input, 7 places back; between reads
// the window keeps the last 7 bytes, oldest first, to stand in front of the
// next read.
struct rollingState {
    std::array<uint8_t, kRollingWindow> window{};
    uint32_t h1 = 0;
    uint32_t h2 = 0;
    uint32_t h3 = 0;

    // Takes byte c while byte `leaving` drops out of the window, and gives
    // the rolling value.
    uint32_t roll(uint8_t c, uint8_t leaving) {
        h2 = h2 - h1 + kRollingWindow * uint32_t{c};
        h1 = h1 + c - leaving;
        h3 = (h3 << 5) ^ c;
        return sum();
    }
    uint32_t sum() const { return h1 + h2 + h3; }
};

// The parts of one candidate block size.
struct Candidate {
    std::array<char, kPart1Max> part1;
    std::array<char, kPart2Max> part2;
    uint8_t len1 = 0;
    uint8_t len2 = 0;
};

// The state of one scan: the passes at the block sizes 3*2^k for k from
// `low` to `top` at once. blockSize is the largest; lanes[2(k-low)] and
// lanes[2(k-low)+1] hold block hash 1 and block hash 2 of the pass at 3*2^k.
struct ssdeepState {
    rollingState rolling;
    int64_t blockSize = 0;
    int low = 0;
    int top = 0;
    // Lowest candidate that can still be the answer: once a candidate has
    // enough part-1 characters, no smaller block size would ever be tried.
    int floor = 0;
    std::array<Candidate, kLevelsPerScan> cand{};
    // Room for the widest vector past the last live lane.
    std::array<uint16_t, 2 * kLevelsPerScan + 8 * kLanesPerVector> lanes{};
    bool usePermute = false;

    ssdeepState(int lowLevel, int topLevel)
        : blockSize(kMinBlockSize << topLevel), low(lowLevel), top(topLevel), floor(lowLevel) {
        lanes.fill(kLaneStart);
    }

    // The rolling sums after the 7 bytes at w, oldest first.
    static rollingState windowSums(const uint8_t* w) {
        rollingState rs;
        for (int j = 0; j < kRollingWindow; ++j) rs.roll(w[j], 0);
        return rs;
    }

    Candidate& at(int level) { return cand[size_t(level - low)]; }
    uint16_t& hash1(int level) { return lanes[2 * size_t(level - low)]; }
    uint16_t& hash2(int level) { return lanes[2 * size_t(level - low) + 1]; }
    uint16_t* live() { return &hash1(floor); }

    // Bytes whose r+1 has any of these bits set cannot fire a live
    // candidate; from 2^32 up no 32-bit r+1 that is a multiple of 3 can.
    uint32_t floorMask() const { return floor >= 32 ? ~uint32_t{0} : (uint32_t{1} << floor) - 1; }

    // Machine vectors needed for the live lanes.
    int vectors() const {
        const int live = 2 * (top - floor + 1);
        return live <= kLanesPerVector ? 1 : live <= 2 * kLanesPerVector ? 2 : live <= 4 * kLanesPerVector ? 4 : 8;
    }

    // The block-size steps for a byte whose r+1 is divisible by 3*2^floor.
    // Returns true when the floor rose.
    bool trigger(uint32_t r1) {
        const int fired = std::countr_zero(r1);
        for (int k = floor; k <= top && k <= fired; ++k) {
            Candidate& c = at(k);
            if (c.len1 < kPart1Max) {
                c.part1[c.len1++] = kAlphabet[hash1(k) % 64];
                hash1(k) = kLaneStart;
            }
            // part 2 of the pass at 3*2^k fires at 3*2^(k+1).
            if (k < fired && c.len2 < kPart2Max) {
                c.part2[c.len2++] = kAlphabet[hash2(k) % 64];
                hash2(k) = kLaneStart;
            }
        }
        for (int k = top; k > floor; --k) {
            if (at(k).len1 >= kPart1Enough) {
                floor = k;
                return true;
            }
        }
        return false;
    }

    // The slow side of a trigger, kept out of line so that the byte loop
    // holds its lanes in registers; h is a copy of them.
    template <int N>
    [[gnu::noinline, gnu::cold]] bool fire(Lanes (&h)[N], uint32_t r1) {
        std::memcpy(live(), h, sizeof h);
        const bool rose = trigger(r1);
        std::memcpy(h, live(), sizeof h);
        return rose;
    }

    // One byte for every live candidate: h holds the live lanes, rs is the
    // caller's copy of the rolling sums, mul the lane multiplier. Returns
    // true when the floor rose.
    template <int N>
    bool processByte(Lanes (&h)[N], rollingState& rs, const ByteSpread& spreads, Lanes mul, uint32_t mask, uint8_t c,
                     uint8_t leaving) {
        const Lanes spread = spreads.v[c];
        for (int j = 0; j < N; ++j) h[j] = (h[j] * mul) ^ spread;
        const uint32_t r = rs.roll(c, leaving);
        // r = 2^32-1 wraps r+1 to 0 but is no trigger: its remainder by 3 is 0.
        if (__builtin_expect(((r + 1) & mask) == 0, 0)) {
            if (__builtin_expect(r % 3 == 2, 0)) {
                Lanes copy[N];
                for (int j = 0; j < N; ++j) copy[j] = h[j];
                const bool rose = fire<N>(copy, r + 1);
                for (int j = 0; j < N; ++j) h[j] = copy[j];
                return rose;
            }
        }
        return false;
    }

    // Bytes p[0..len) with the 7 bytes before p readable; runs until the end
    // or until the live lanes fit fewer vectors. Returns the bytes taken.
    template <int N>
    size_t run(const uint8_t* p, size_t len) {
        Lanes h[N];
        std::memcpy(h, live(), sizeof h);
        // The multiplier is hidden from the optimiser, which would otherwise
        // trade the single lane multiply for a longer chain of shifts and adds.
        Lanes mul = Lanes{} + kLaneMul;
#if defined(__x86_64__) || defined(__i386__)
        asm("" : "+x"(mul));
#endif
        const ByteSpread& spreads = byteSpread();
        const uint8_t* back = p - kRollingWindow;
        rollingState rs = rolling;
        uint32_t mask = floorMask();
        size_t i = 0;
        while (i < len) {
            const uint8_t c = p[i];
            const uint8_t leaving = back[i];
            ++i;
            if (processByte<N>(h, rs, spreads, mul, mask, c, leaving)) {
                mask = floorMask();
                if (vectors() < N) break;
            }
        }
        std::memcpy(live(), h, sizeof h);
        rolling.h1 = rs.h1;
        rolling.h2 = rs.h2;
        rolling.h3 = rs.h3;
        return i;
    }

#ifdef SSDEEP_PERMUTE_LANES
// GCC 12's AVX-512 conversion intrinsics start from a deliberately undefined
// register and warn about it (clang knows only the first of the two groups).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    // The same scan with all 64 lanes in one register as bytes: a permute
    // through the byte's table takes one step where the multiply takes two.
    [[gnu::target("avx512f,avx512bw,avx512vbmi")]] __m512i loadBytes() {
        const __m256i lo = _mm512_cvtepi16_epi8(_mm512_loadu_si512(live()));
        const __m256i hi = _mm512_cvtepi16_epi8(_mm512_loadu_si512(live() + 32));
        return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    }
    [[gnu::target("avx512f,avx512bw,avx512vbmi")]] void saveBytes(__m512i h) {
        _mm512_storeu_si512(live(), _mm512_cvtepu8_epi16(_mm512_castsi512_si256(h)));
        _mm512_storeu_si512(live() + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(h, 1)));
    }
    // The rolling value is a function of the last 7 bytes alone (bytes
    // before the input count as 0): h1 + h2 weighs byte t-j by 8-j and h3
    // shifts it left by 5j. So 16 positions at a time get their rolling
    // value side by side, and only those that can fire a live candidate
    // leave the byte loop.
    [[gnu::target("avx512f,avx512bw,avx512vbmi")]] void runPermute(const uint8_t* p, size_t len) {
        __m512i h = loadBytes();
        uint32_t mask = floorMask();
        const __m512i one = _mm512_set1_epi32(1);
        const __m512i inverse3 = _mm512_set1_epi32(int(0xAAAAAAABu));  // 3 * this = 1 modulo 2^32
        const __m512i third = _mm512_set1_epi32(0x55555555);          // multiples of 3 map to at most this
        alignas(64) uint32_t r1s[16];
        const PairMaps& pairs = pairMaps();
        size_t i = 0;
        for (; i + 16 <= len; i += 16) {
            __m512i sum = _mm512_setzero_si512(), weighted = _mm512_setzero_si512(), h3 = _mm512_setzero_si512();
#pragma GCC unroll 7
            for (int j = 0; j < kRollingWindow; ++j) {
                const __m512i c = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - j)));
                sum = _mm512_add_epi32(sum, c);
                weighted = _mm512_add_epi32(weighted, sum);
                h3 = _mm512_xor_si512(h3, _mm512_sllv_epi32(c, _mm512_set1_epi32(5 * j)));
            }
            const __m512i r = _mm512_add_epi32(_mm512_add_epi32(weighted, sum), h3);
            const __m512i r1 = _mm512_add_epi32(r, one);
            // r+1 divisible by 3*2^floor; r+1 = 0 (r = 2^32-1) is no trigger.
            const __mmask16 fire = _mm512_testn_epi32_mask(r1, _mm512_set1_epi32(int(mask))) &
                                   _mm512_cmple_epu32_mask(_mm512_mullo_epi32(r1, inverse3), third) &
                                   _mm512_test_epi32_mask(r1, r1);
            if (fire == 0) [[likely]] {
#pragma GCC unroll 8
                for (int q = 0; q < 16; q += 2) {
                    const unsigned pair = (p[i + q] % 64) * 64 + p[i + q + 1] % 64;
                    h = _mm512_permutexvar_epi8(h, _mm512_load_si512(pairs.t[pair].data()));
                }
                continue;
            }
            _mm512_storeu_si512(r1s, r1);
            for (int q = 0; q < 16; ++q) {
                h = _mm512_permutexvar_epi8(h, _mm512_load_si512(kMaps.t[p[i + q] % 64].data()));
                // A trigger earlier in this block may have raised the floor
                // past this one; trigger() would do nothing with it.
                if ((fire >> q & 1) && (r1s[q] & mask) == 0) {
                    saveBytes(h);
                    trigger(r1s[q]);
                    h = loadBytes();
                    mask = floorMask();
                }
            }
        }
        const uint8_t* back = p - kRollingWindow;
        rollingState tail = windowSums(back + i);
        for (; i < len; ++i) {
            const uint8_t c = p[i];
            h = _mm512_permutexvar_epi8(h, _mm512_load_si512(kMaps.t[c % 64].data()));
            const uint32_t r = tail.roll(c, back[i]);
            if (((r + 1) & mask) == 0 && r % 3 == 2) {
                saveBytes(h);
                trigger(r + 1);
                h = loadBytes();
                mask = floorMask();
            }
        }
        saveBytes(h);
        rolling.h1 = tail.h1;
        rolling.h2 = tail.h2;
        rolling.h3 = tail.h3;
    }
#pragma GCC diagnostic pop
#endif

    void feed(const uint8_t* p, size_t len) {
#ifdef SSDEEP_PERMUTE_LANES
        if (usePermute) {
            runPermute(p, len);
            return;
        }
#endif
        while (len > 0) {
            size_t used;
            switch (vectors()) {
            case 1: used = run<1>(p, len); break;
            case 2: used = run<2>(p, len); break;
            case 4: used = run<4>(p, len); break;
            default: used = run<8>(p, len); break;
            }
            p += used;
            len -= used;
        }
    }

    // Starts the rolling hash afresh and reads the input to its end.
    void process(Reader& in) {
        rolling = rollingState{};
        // The window sits in front of each read so that the byte leaving
        // it is always the one 7 places back.
        std::vector<uint8_t> buf(kRollingWindow + kReadChunk);
        const std::span<uint8_t> room(buf.data() + kRollingWindow, kReadChunk);
        for (;;) {
            std::copy(rolling.window.begin(), rolling.window.end(), buf.begin());
            const size_t got = in.read(room);
            if (got == 0) break;
            feed(room.data(), got);
            std::copy(buf.begin() + ptrdiff_t(got), buf.begin() + ptrdiff_t(got + kRollingWindow),
                      rolling.window.begin());
        }
    }
};

// A pass at block size 3*2^level, as the halving reaches it: part 1 with
// enough characters, plus the final characters when the rolling value after
// the last byte is not 0.
std::string digest(ssdeepState& st, int level) {
    const Candidate& c = st.at(level);
    std::string out = std::to_string(st.blockSize >> (st.top - level));
    out += ':';
    out.append(c.part1.data(), c.len1);
    const bool tail = st.rolling.sum() != 0;
    if (tail) out += kAlphabet[st.hash1(level) % 64];
    out += ':';
    out.append(c.part2.data(), c.len2);
    if (tail) out += kAlphabet[st.hash2(level) % 64];
    return out;
}

// The block size must reach 64 times the size; written as a division so
// that sizes near the top of int64 cannot overflow the product.
int startLevel(int64_t n) {
    int level = 0;
    while ((kMinBlockSize << level) <= (n - 1) / 64) ++level;
    return level;
}

class SpanReader final : public Reader {
public:
    explicit SpanReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool rewind(std::string&) override {
        pos_ = 0;
        return true;
    }
    size_t read(std::span<uint8_t> buf) override {
        const size_t take = std::min(buf.size(), bytes_.size() - pos_);
        if (take > 0) std::memcpy(buf.data(), bytes_.data() + pos_, take);
        pos_ += take;
        return take;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

}  // namespace

namespace detail {

bool permuteAvailable() {
#ifdef SSDEEP_PERMUTE_LANES
    static const bool ok = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi");
    return ok;
#else
    return false;
#endif
}

Result fuzzyReader(Reader& in, int64_t n, Kernel kernel) {
    if (n < kMinInput) return Result{"", kTooSmall};
    std::string err;
    // Each halving seeks back to the start before it reads again; the
    // seeks are repeated even when one scan already answered, so a source
    // that cannot seek twice fails exactly where a pass-by-pass run would.
    const auto seeks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (!in.rewind(err)) return false;
        }
        return true;
    };
    for (int top = startLevel(n);; ) {
        const int low = std::max(0, top - (kLevelsPerScan - 1));
        if (!seeks(1)) return Result{"", err};
        ssdeepState st(low, top);
        st.usePermute = kernel == Kernel::permute && permuteAvailable();
        st.process(in);
        for (int k = top; k >= st.floor; --k) {
            if (st.at(k).len1 >= kPart1Enough) {
                if (!seeks(top - k)) return Result{"", err};
                return Result{digest(st, k), ""};
            }
        }
        if (!seeks(top - low)) return Result{"", err};
        if (low == 0) {
            // The pass at the smallest block size halves it below the minimum.
            if (!seeks(1)) return Result{"", err};
            return Result{"", kNoBlockSize};
        }
        top = low - 1;
    }
}

}  // namespace detail

Result FuzzyReader(Reader& in, int64_t n) {
    return detail::fuzzyReader(in, n, detail::permuteAvailable() ? detail::Kernel::permute : detail::Kernel::multiply);
}

Result FuzzyBytes(std::span<const uint8_t> bytes) {
    SpanReader in(bytes);
    return FuzzyReader(in, int64_t(bytes.size()));
}

}  // namespace ssdeep
