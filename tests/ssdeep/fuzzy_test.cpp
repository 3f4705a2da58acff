#include "ssdeep/kernels.hpp"
#include "ssdeep/reference.hpp"
#include "ssdeep/ssdeep.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kTooSmall = "did not process files large enough to produce meaningful results";
constexpr const char* kNoBlockSize = "unable to establish a sufficient block size";

// Serves bytes in pieces of at most `step` bytes and can refuse its
// `failAt`-th seek, to show how reads and seeks reach the hash.
class MemReader : public ssdeep::Reader {
public:
    explicit MemReader(const Bytes& b, size_t step = SIZE_MAX, int failAt = 0) : b_(b), step_(step), failAt_(failAt) {}
    bool rewind(std::string& err) override {
        if (++seeks_ == failAt_) {
            err = "seek refused";
            return false;
        }
        pos_ = 0;
        return true;
    }
    size_t read(std::span<uint8_t> buf) override {
        const size_t take = std::min({buf.size(), b_.size() - pos_, step_});
        if (take > 0) std::memcpy(buf.data(), b_.data() + pos_, take);
        pos_ += take;
        return take;
    }

private:
    const Bytes& b_;
    size_t pos_ = 0;
    size_t step_;
    int failAt_;
    int seeks_ = 0;
};

ssdeep::Result reference(const Bytes& b, int64_t n) {
    MemReader in(b);
    return ssdeep_ref::fuzzyReader(in, n);
}

// Every kernel this processor can run, each checked on its own.
class EachKernel : public ::testing::TestWithParam<ssdeep::detail::Kernel> {
protected:
    void SetUp() override {
        if (GetParam() == ssdeep::detail::Kernel::permute && !ssdeep::detail::permuteAvailable())
            GTEST_SKIP() << "no AVX-512 VBMI on this processor";
    }
    ssdeep::Result hash(const Bytes& b) {
        MemReader in(b);
        return ssdeep::detail::fuzzyReader(in, int64_t(b.size()), GetParam());
    }
};
INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel,
                         ::testing::Values(ssdeep::detail::Kernel::multiply, ssdeep::detail::Kernel::permute),
                         [](const auto& info) {
                             return info.param == ssdeep::detail::Kernel::permute ? "permute" : "multiply";
                         });

struct Parts {
    int64_t blockSize = 0;
    std::string part1, part2;
};
Parts split(const std::string& hash) {
    const size_t a = hash.find(':');
    const size_t b = hash.find(':', a + 1);
    return {std::stoll(hash.substr(0, a)), hash.substr(a + 1, b - a - 1), hash.substr(b + 1)};
}

int64_t startBlockSize(int64_t n) {
    int64_t bs = 3;
    while (bs * 64 < n) bs *= 2;
    return bs;
}

// The rolling value after a 7-byte window, oldest byte first.
uint32_t rollingValue(const Bytes& w) {
    uint32_t h1 = 0, h2 = 0, h3 = 0;
    for (uint8_t c : w) {
        h2 = h2 - h1 + 7u * c;
        h1 += c;
        h3 = (h3 << 5) ^ c;
    }
    return h1 + h2 + h3;
}

// A 7-byte window whose rolling value r has r+1 divisible by 3*2^20: every
// block size up to 3*2^19 fires on it, for part 1 and part 2 alike.
Bytes allLevelsWindow() {
    std::mt19937_64 rng(7);
    for (;;) {
        Bytes w(7);
        for (auto& c : w) c = uint8_t(rng());
        if ((uint64_t(rollingValue(w)) + 1) % (3u << 20) == 0) return w;
    }
}

// Rolling value 2^32-1: r+1 wraps to 0, which every power of two divides,
// yet r is a multiple of 3 and fires nothing.
const Bytes kWrapWindow = {0, 120, 248, 248, 248, 61, 228};

Bytes sprinkled(size_t n, std::mt19937_64& g, const Bytes& w) {
    Bytes b(n);
    for (auto& c : b) c = uint8_t(g());
    for (size_t i = 50; i + w.size() < n; i += 50 + g() % 200) std::copy(w.begin(), w.end(), b.begin() + ptrdiff_t(i));
    return b;
}

struct Maker {
    const char* name;
    std::function<Bytes(size_t, std::mt19937_64&)> make;
};

const std::vector<Maker>& makers() {
    static const std::vector<Maker> list = {
        {"random", [](size_t n, std::mt19937_64& g) { Bytes b(n); for (auto& c : b) c = uint8_t(g()); return b; }},
        {"zero runs", [](size_t n, std::mt19937_64& g) {
             Bytes b(n);
             for (size_t i = 0; i < n; ++i) b[i] = (i / 700) % 2 ? uint8_t(g()) : 0;
             return b; }},
        {"text", [](size_t n, std::mt19937_64& g) {
             static const char* words[] = {"the ", "kernel32.dll ", "return ", "\r\n", "value = ", "<div> "};
             Bytes b;
             while (b.size() < n) {
                 const char* w = words[g() % std::size(words)];
                 b.insert(b.end(), w, w + std::strlen(w));
             }
             b.resize(n);
             return b; }},
        {"sparse", [](size_t n, std::mt19937_64& g) {
             Bytes b(n);
             for (auto& c : b) c = g() % 100 < 3 ? uint8_t(g()) : 0;
             return b; }},
        {"random, zero tail", [](size_t n, std::mt19937_64& g) {
             Bytes b(n);
             for (size_t i = 0; i + 9 < n; ++i) b[i] = uint8_t(g());
             return b; }},
        {"repeated all-level trigger", [](size_t n, std::mt19937_64& g) {
             static const Bytes w = allLevelsWindow();
             return sprinkled(n, g, w); }},
        {"repeated rolling value 2^32-1", [](size_t n, std::mt19937_64& g) { return sprinkled(n, g, kWrapWindow); }},
    };
    return list;
}

TEST_P(EachKernel, MatchesTheReferenceOnManyInputs) {
    ASSERT_EQ(rollingValue(kWrapWindow), 0xFFFFFFFFu);
    const size_t sizes[] = {4096, 4097, 4100, 5000, 6143, 6144, 6145, 8192, 12289, 40000, 100000, 1 << 20, 3 << 20};
    std::mt19937_64 g(20261214);
    int capped = 0, halvedTwice = 0;
    for (const Maker& m : makers()) {
        for (size_t n : sizes) {
            const Bytes b = m.make(n, g);
            const ssdeep::Result want = reference(b, int64_t(n));
            const ssdeep::Result got = hash(b);
            ASSERT_EQ(got.hash, want.hash) << m.name << ", " << n << " bytes";
            ASSERT_EQ(got.error, want.error) << m.name << ", " << n << " bytes";
            if (!got.error.empty()) {
                EXPECT_TRUE(got.hash.empty());
                continue;
            }
            const Parts p = split(got.hash);
            EXPECT_LE(p.part1.size(), 64u);
            EXPECT_LE(p.part2.size(), 32u);
            capped += p.part1.size() == 64;
            halvedTwice += p.blockSize * 4 <= startBlockSize(int64_t(n));
        }
    }
    // The inputs must reach the rules the fast path takes shortcuts around.
    EXPECT_GT(capped, 0);
    EXPECT_GT(halvedTwice, 0);
}

TEST_P(EachKernel, MatchesTheReferenceOnRandomMixes) {
    std::mt19937_64 g(42);
    for (int i = 0; i < 150; ++i) {
        const size_t n = 4096 + g() % (i < 100 ? 8192 : 400000);
        Bytes b;
        while (b.size() < n) {
            const Maker& m = makers()[g() % makers().size()];
            const Bytes piece = m.make(1 + g() % 5000, g);
            b.insert(b.end(), piece.begin(), piece.end());
        }
        b.resize(n);
        const ssdeep::Result want = reference(b, int64_t(n));
        const ssdeep::Result got = hash(b);
        ASSERT_EQ(got.hash, want.hash) << "mix " << i;
        ASSERT_EQ(got.error, want.error) << "mix " << i;
    }
}

TEST(FuzzyBytes, Failures) {
    std::mt19937_64 g(1);
    Bytes random4095(4095);
    for (auto& c : random4095) c = uint8_t(g());
    // A few scattered bytes fire too rarely even at the smallest block size.
    Bytes sparse4096(4096);
    for (size_t i = 100; i < 4096; i += 1000) sparse4096[i] = 0x5a;
    const struct {
        const char* what;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"empty", {}, kTooSmall},
        {"4095 random bytes", random4095, kTooSmall},
        {"4096 zero bytes", Bytes(4096), kNoBlockSize},
        {"4096 nearly zero bytes", sparse4096, kNoBlockSize},
    };
    for (const auto& c : cases) {
        const ssdeep::Result r = ssdeep::FuzzyBytes(c.bytes);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.hash, "") << c.what;
    }
}

TEST_P(EachKernel, ReadsInAnyPieces) {
    std::mt19937_64 g(3);
    for (const Maker& m : makers()) {
        const Bytes b = m.make(70000, g);
        const ssdeep::Result whole = reference(b, int64_t(b.size()));
        for (size_t step : {1, 6, 7, 8, 13, 4096}) {
            MemReader in(b, step);
            const ssdeep::Result r = ssdeep::detail::fuzzyReader(in, int64_t(b.size()), GetParam());
            EXPECT_EQ(r.hash, whole.hash) << m.name << ", pieces of " << step;
            EXPECT_EQ(r.error, whole.error) << m.name << ", pieces of " << step;
        }
    }
}

TEST(FuzzyReader, GivenSizeRulesMinimumAndStartBlockSize) {
    std::mt19937_64 g(5);
    Bytes b(50000);
    for (auto& c : b) c = uint8_t(g());
    const int64_t sizes[] = {-1, 0, 4095, 4096, 50000, 1 << 24, int64_t(1) << 40, std::numeric_limits<int64_t>::max()};
    for (int64_t n : sizes) {
        MemReader fast(b), slow(b);
        const ssdeep::Result got = ssdeep::FuzzyReader(fast, n);
        const ssdeep::Result want = ssdeep_ref::fuzzyReader(slow, n);
        EXPECT_EQ(got.hash, want.hash) << n;
        EXPECT_EQ(got.error, want.error) << n;
    }
    MemReader in(b);
    EXPECT_EQ(ssdeep::FuzzyReader(in, 4095).error, kTooSmall);
}

TEST(FuzzyReader, SeekErrorEndsTheHashWhereAPassWouldSeek) {
    std::mt19937_64 g(9);
    const Bytes inputs[] = {makers()[0].make(9000, g), makers()[3].make(300000, g), Bytes(8192)};
    for (const Bytes& b : inputs) {
        for (int failAt = 1; failAt <= 12; ++failAt) {
            MemReader fast(b, SIZE_MAX, failAt), slow(b, SIZE_MAX, failAt);
            const ssdeep::Result got = ssdeep::FuzzyReader(fast, int64_t(b.size()));
            const ssdeep::Result want = ssdeep_ref::fuzzyReader(slow, int64_t(b.size()));
            EXPECT_EQ(got.hash, want.hash) << b.size() << " bytes, seek " << failAt;
            EXPECT_EQ(got.error, want.error) << b.size() << " bytes, seek " << failAt;
        }
    }
    // 8192 zero bytes: passes at 192, 96, 48, 24, 12, 6 and 3 seek first,
    // then one more seek comes before the block size is found too small.
    const Bytes zeros(8192);
    MemReader eighth(zeros, SIZE_MAX, 8), ninth(zeros, SIZE_MAX, 9);
    EXPECT_EQ(ssdeep::FuzzyReader(eighth, 8192).error, "seek refused");
    EXPECT_EQ(ssdeep::FuzzyReader(ninth, 8192).error, kNoBlockSize);
}

// Expected texts recorded from Debian's ssdeep 2.14.1 (`ssdeep -b`) by
// tests/fixtures/ssdeep/make_fixtures.py. On inputs of at least 4096 bytes
// the two agreed in every comparison we ran, halved block size, capped parts
// and inputs ending in zeros included, except where a part was capped and the
// rolling value after the last byte is 0: there the tool still appends final
// characters and this hash does not. Below 4096 bytes, and
// where even block size 3 gives too few characters, the tool still prints a
// hash and this one fails.
TEST(FuzzyBytes, AgainstThePublishedTool) {
    const struct {
        const char* file;
        const char* tool;
        const char* hash;   // nullptr: the same as the tool's
        const char* error;  // nullptr: no error
    } cases[] = {
        {"random-4096.bin", "96:Z+/YeAssnN/S2zjv1UopEIA0fruXByJxNW83yqIZIAAzp:Z5MsnNjLfpEWreuJcNCp", nullptr, nullptr},
        {"random-6145.bin", "192:TEwrGFYERP0gxKAItxX5t1qtamIOoDm0uKn/r+Pp:TNYfxxKAItF5t4talh/r+Pp", nullptr, nullptr},
        // A part capped.
        {"words-20000.bin", "384:S1SSGWXQ9iBjoctCf2GpV5RM0hUzO+kcuW5Hx1vHheAudF4BDNFARj843/RbZORI:P", nullptr, nullptr},
        // Ends in zeros: no final characters.
        {"zero-tail-8000.bin", "192:4PgXv0nY3U1XvUg9Z5d45Bbl1G7CYrOPHFPAB0e:Ayv0nY3U1vp5dUipGoB0", nullptr, nullptr},
        {"sparse-20000.bin", "384:PSKHR0XntZXvz63VfDgArwLYlLmmQCWZZKZcvj8+awbv/hebEgl:7kt1zwEYdmNCqFjhnWl", nullptr,
         nullptr},
        // Two halvings from 1536, a part capped.
        {"sparse-60000.bin",
         "384:f+k+YvH78tCl2ejLHpQpLEPMgEYNYWkiKs2QT7Kza/4RarkxgDuneN5xU+DjKyqw:3+gALeHHpl0gEYVU93dxsXB5Z", nullptr,
         nullptr},
        // Two halvings, ends in zeros.
        {"sparse-zero-tail-60000.bin", "384:shijP2rd3MaT2bQNI4suU862PFb38vYbY8x8MGOdO7HlcAGtHnjgXcy3lWc6F:Wj+ayL6hMIrG0orcPc",
         nullptr, nullptr},
        // Both parts capped and the input ends in zeros.
        {"zero-tail-12000.bin",
         "192:23esD8fRbcBazhNSGWbq+C1tUqtFMkc5AVs8ZnvORKIUMtttfrypx6VeM/4lZX8h:2usD8JQBazrGutUaFMN5AV3fIUGjypxK",
         "192:23esD8fRbcBazhNSGWbq+C1tUqtFMkc5AVs8ZnvORKIUMtttfrypx6VeM/4lZX8:2usD8JQBazrGutUaFMN5AV3fIUGjypx", nullptr},
        {"random-4095.bin", "96:pzjtj5FemulVtdRy9QZrbtmN714JTdZvZrWe4Emo3nGQx:pzjZ5ulTds9irhk2JBdZ58Unf", "", kTooSmall},
        {"zeros-4096.bin", "3::", "", kNoBlockSize},
        {"sparse-4096.bin", "3:aZ8xll6XlClNl5llnl:auE", "", kNoBlockSize},
    };
    for (const auto& c : cases) {
        std::ifstream f(std::string(SORVANE_FIXTURES) + "/ssdeep/" + c.file, std::ios::binary);
        ASSERT_TRUE(f) << c.file;
        const Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const ssdeep::Result r = ssdeep::FuzzyBytes(b);
        EXPECT_EQ(r.hash, c.hash ? c.hash : c.tool) << c.file;
        EXPECT_EQ(r.error, c.error ? c.error : "") << c.file;
        EXPECT_EQ(r.hash, reference(b, int64_t(b.size())).hash) << c.file;
    }
}

}  // namespace
