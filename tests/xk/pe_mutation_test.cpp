// Damaged copies of the real fixtures through the reader and every
// inspector: whatever the bytes, each returns one of its specified results.
// Run under the sanitizer build, this is where an unchecked offset shows.
#include <gtest/gtest.h>

#include <random>

#include "xk/pe_fixture.hpp"
#include "xk/pe_inspectors.hpp"
#include "pe/pe.hpp"

namespace {

using pe_test::PeBytes;
using pe_test::TempFile;

// Flips bytes, mostly in the headers where the offsets live, and sometimes
// cuts the file short.
std::vector<uint8_t> damaged(const std::vector<uint8_t>& in, std::mt19937& rng) {
    std::vector<uint8_t> b = in;
    const int flips = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int i = 0; i < flips; ++i) {
        const size_t limit = rng() % 2 ? std::min<size_t>(b.size(), 1024) : b.size();
        const size_t at = rng() % limit;
        switch (rng() % 3) {
            case 0: b[at] = static_cast<uint8_t>(rng()); break;
            case 1: b[at] = 0xFF; break;
            default: b[at] = 0; break;
        }
    }
    if (rng() % 8 == 0) b.resize(rng() % b.size());
    return b;
}

size_t fields(const std::string& s) { return s.empty() ? 0 : 1 + std::count(s.begin(), s.end(), '|'); }

TEST(PeMutation, EveryResultStaysInItsSet) {
    std::mt19937 rng(20261214);
    const char* fixtures[] = {"pe32-all-keys.exe", "pe64-few-keys.exe", "dll64-no-rsrc.dll", "pe32-ordinal-only.exe"};
    for (const char* name : fixtures) {
        const auto original = PeBytes(name).b;
        for (int round = 0; round < 400; ++round) {
            const auto bytes = damaged(original, rng);

            // In memory, every round.
            if (const auto img = pe::parse(bytes)) {
                size_t symbols = 0;
                (void)pe::forEachImport(*img, [&](std::string_view, std::string_view) { ++symbols; });
                for (const auto& s : img->sections) {
                    if (s.dataReadable) {
                        ASSERT_GE(s.data.data(), bytes.data());
                        ASSERT_LE(s.data.data() + s.data.size(), bytes.data() + bytes.size());
                    }
                }
            }
            (void)pe::readHeaders(bytes);

            // Through the file, every fifth round.
            if (round % 5 != 0) continue;
            TempFile f(bytes);
            const std::string out = pe_test::capturedStdout([&] {
                const auto vs = xk::vsversioninfo(pe_test::Inspected(f.path()).a());
                EXPECT_TRUE(vs.status == 0 || vs.status == 1 || vs.status == 2);
                EXPECT_TRUE(vs.status != 2 || vs.block == "2" || vs.block.empty());

                const auto e2 = xk::entropy2(pe_test::Inspected(f.path()).a());
                EXPECT_TRUE(e2.status == 2 || e2.status == 3 || e2.status == 5);
                EXPECT_TRUE(e2.summary == "error" || fields(e2.summary) == 4) << e2.summary;
                EXPECT_LE(e2.minTerm, 0.1);

                const auto sig = xk::getSignature(pe_test::Inspected(f.path()).a());
                EXPECT_EQ(sig.sigHex.size(), sig.status == 0 ? 300u : 0u);

                const auto x = xk::extract(pe_test::Inspected(f.path()).a(), true);
                EXPECT_TRUE(x.features == "error" || fields(x.features) == 14) << x.features;
                EXPECT_GE(x.importCount, 0);
            });
            // A refusal is no failure of a step: nothing is printed.
            EXPECT_EQ(out, "");
        }
    }
}

}  // namespace
