// Files made to make a careless PE reader slow: the work the reader spends
// must stay in proportion to the bytes it reads, and what it accepts, visits
// and refuses must not change for it.
#include "pe/limits.hpp"
#include "pe/pe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "xk/pe_fixture.hpp"

namespace {

using pe_test::PeBytes;

void append32(std::vector<uint8_t>& b, uint32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}

// A small real file with a COFF symbol table appended: one primary record
// per name offset, each followed by `aux` auxiliary records whose bytes
// would read as a name at an offset past the table, then a string table of
// `tableBody` bytes without a zero byte.
std::vector<uint8_t> withSymbols(const std::vector<uint32_t>& nameOffsets, uint8_t aux, size_t tableBody) {
    PeBytes pe("pe32-ordinal-only.exe");
    const auto table = static_cast<uint32_t>(pe.b.size());
    uint32_t records = 0;
    for (uint32_t off : nameOffsets) {
        uint8_t sym[18] = {};
        std::memcpy(sym + 4, &off, 4);
        sym[17] = aux;
        pe.b.insert(pe.b.end(), sym, sym + 18);
        for (uint8_t k = 0; k < aux; ++k) {
            uint8_t rec[18] = {};
            const uint32_t far = 0xFFFFFF00;
            std::memcpy(rec + 4, &far, 4);
            pe.b.insert(pe.b.end(), rec, rec + 18);
        }
        records += 1 + aux;
    }
    append32(pe.b, static_cast<uint32_t>(4 + tableBody));
    pe.b.insert(pe.b.end(), tableBody, 'A');
    pe.set32(pe.fileHeader() + 8, table);
    pe.set32(pe.fileHeader() + 12, records);
    return pe.b;
}

TEST(HostilePe, SymbolNamesAreCheckedByTheirBoundsAlone) {
    // 20,000 symbols that all name the one string of a 1 MiB table: the
    // check costs a step per symbol, not a read of the name.
    constexpr size_t kSymbols = 20'000;
    constexpr size_t kBody = 1 << 20;
    const auto bytes = withSymbols(std::vector<uint32_t>(kSymbols, 4), 0, kBody);
    pe::WorkCount work;
    const auto img = pe::parse(bytes, work);
    ASSERT_TRUE(img) << img.error();
    EXPECT_LE(work.steps, kSymbols + 1000);

    // The acceptance rule: a name offset counts the table's 4-byte length,
    // and the last string may end with the table.
    struct Case {
        const char* what;
        std::vector<uint32_t> offsets;
        uint8_t aux;
        bool accepted;
    };
    const Case cases[] = {
        {"the first string", {4}, 0, true},
        {"an empty name at the table's end", {4 + 16}, 0, true},
        {"one past the table's end", {4 + 17}, 0, false},
        {"inside the length field", {3}, 0, false},
        {"offset 0", {0}, 0, false},
        {"a bad name behind good ones", {4, 8, 0xFFFFFFFF}, 0, false},
        {"auxiliary records are no symbols", {4, 5}, 2, true},
    };
    for (const Case& c : cases) {
        const auto small = withSymbols(c.offsets, c.aux, 16);
        const auto parsed = pe::parse(small);
        EXPECT_EQ(parsed.ok(), c.accepted) << c.what << (parsed ? "" : ": " + parsed.error());
    }
}

// A hand-made image whose only section holds the import directory at
// dirOff of `data`, which lies at VirtualAddress va.
pe::Image importImage(const std::vector<uint8_t>& data, uint32_t va, uint32_t dirOff, bool wide) {
    pe::Image img;
    img.optional = wide ? pe::OptionalHeaderKind::Pe32Plus : pe::OptionalHeaderKind::Pe32;
    img.numberOfRvaAndSizes = 16;
    img.directories.assign(16, pe::raw::DataDirectory{0, 0});
    img.directories[1] = {va + dirOff, 40};
    pe::Section s;
    s.name = ".idata";
    s.virtualAddress = va;
    s.virtualSize = static_cast<uint32_t>(data.size()) + 1;
    s.sizeOfRawData = static_cast<uint32_t>(data.size());
    s.pointerToRawData = 0x400;
    s.data = data;
    s.dataReadable = true;
    img.sections.push_back(s);
    return img;
}

struct Walk {
    std::vector<std::string> symbols;
    std::optional<std::string> failure;
    uint64_t steps = 0;
};

Walk walk(const pe::Image& img) {
    Walk w;
    pe::WorkCount work;
    const auto r = pe::forEachImport(img, [&](std::string_view fn, std::string_view dll) {
        w.symbols.push_back(std::string(fn) + ":" + std::string(dll));
    }, work);
    if (!r) w.failure = r.error();
    w.steps = work.steps;
    return w;
}

TEST(HostilePe, ImportWalkOverAFilledSectionIsLinear) {
    // 2 MiB of 0x80: every 20 bytes read as a descriptor whose DLL name has
    // no end and whose lookup table of imports by ordinal runs to the end of
    // the section, 0x8080 bytes in.
    constexpr size_t kSize = 2 << 20;
    const uint32_t va = 0x80800000;
    std::vector<uint8_t> data(kSize, 0x80);
    Walk w = walk(importImage(data, va, 0, false));
    EXPECT_EQ(w.failure, std::nullopt);
    EXPECT_TRUE(w.symbols.empty());
    // A pass over the section and a few hundred steps per descriptor; the
    // plain walk took 2.5 million steps for each of the 104,857.
    constexpr uint64_t kDescriptors = kSize / 20;
    EXPECT_LE(w.steps, 2 * kSize + 200 * kDescriptors);

    // Two bytes fewer and every table ends inside an entry: the first
    // descriptor fails the walk, for the same reason as ever.
    data.resize(kSize - 2);
    w = walk(importImage(data, va, 0, false));
    EXPECT_EQ(w.failure, "import lookup table ends inside an entry");
    EXPECT_LE(w.steps, 2 * kSize + 200 * kDescriptors);
}

TEST(HostilePe, EveryImportByNameCostsAConstant) {
    // 16 KiB of 0x01 at 0x01010001: each of the 819 descriptors has a
    // lookup table of 4,032 imports by name from 0x100 on, all naming the
    // one endless text at 0x102 (empty, as it has no zero byte). Each of the
    // 3.3 million calls must cost a constant, not a search for the name's
    // end.
    constexpr size_t kSize = 16 << 10;
    const std::vector<uint8_t> data(kSize, 0x01);
    const pe::Image img = importImage(data, 0x01010001, 0, false);
    uint64_t calls = 0;
    bool allEmpty = true;
    pe::WorkCount work;
    const auto r = pe::forEachImport(img, [&](std::string_view fn, std::string_view dll) {
        ++calls;
        allEmpty = allEmpty && fn.empty() && dll.empty();
    }, work);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(calls, uint64_t{kSize / 20} * ((kSize - 0x100) / 4));
    EXPECT_TRUE(allEmpty);
    EXPECT_LE(work.steps, 2 * kSize + 200 * (kSize / 20 + calls));
}

TEST(HostilePe, ImportWalkStopsAtItsSymbolBound) {
    // 32 KiB of 0x01 names 13 million imports through shared tables: the
    // walk gives up once it has handed on the bound's worth.
    constexpr size_t kSize = 32 << 10;
    const std::vector<uint8_t> data(kSize, 0x01);
    uint64_t calls = 0;
    const auto r = pe::forEachImport(importImage(data, 0x01010001, 0, false),
                                     [&](std::string_view, std::string_view) { ++calls; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "too many imported symbols");
    EXPECT_EQ(calls, pe::kMaxImportSymbols);
}

// The walk as the import rules read, one step at a time.
Walk plainWalk(const pe::Image& img) {
    Walk w;
    const pe::Section& s = img.sections[0];
    const std::span<const uint8_t> d = s.data;
    const uint64_t size = d.size();
    const uint32_t va = s.virtualAddress;
    const auto text = [&](uint64_t off) -> std::string {
        if (off >= size) return "";
        const auto* p = d.data() + off;
        const void* z = std::memchr(p, 0, size - off);
        return z ? std::string(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(z) - p) : "";
    };
    const auto word = [&](uint64_t off, uint64_t n) {
        uint64_t v = 0;
        std::memcpy(&v, d.data() + off, n);
        return v;
    };
    const bool wide = img.optional == pe::OptionalHeaderKind::Pe32Plus;
    const uint64_t e = wide ? 8 : 4;
    const uint64_t dirOff = img.directories[1].VirtualAddress - va;
    if (dirOff >= s.virtualSize) return w;  // no section holds the directory
    if (dirOff > size) {
        w.failure = "import directory lies outside its section";
        return w;
    }
    for (uint64_t at = dirOff; size - at >= 20; at += 20) {
        const auto oft = static_cast<uint32_t>(word(at, 4));
        if (oft == 0) break;
        const std::string dll = text(uint32_t(static_cast<uint32_t>(word(at + 12, 4)) - va));
        const uint64_t lookup = uint32_t(oft - va);
        if (lookup > size) {
            w.failure = "import lookup table lies outside its section";
            return w;
        }
        for (uint64_t pos = lookup; pos < size; pos += e) {
            if (size - pos < e) {
                w.failure = "import lookup table ends inside an entry";
                return w;
            }
            const uint64_t entry = word(pos, e);
            if (entry == 0) break;
            if ((entry >> (8 * e - 1)) != 0) continue;
            w.symbols.push_back(text(uint32_t(static_cast<uint32_t>(entry) - va + 2)) + ":" + dll);
        }
    }
    return w;
}

TEST(HostilePe, ImportWalkVisitsWhatAPlainWalkVisits) {
    // Random sections of words that point back into them, zeros, ordinals,
    // letters and junk, laid at any alignment: the indexed walk must give
    // the same symbols in the same order and the same failure.
    std::mt19937 rng(20240611);
    int failures = 0;
    int cleanWithSymbols = 0;
    size_t symbols = 0;
    for (int round = 0; round < 4000; ++round) {
        const bool wide = round % 2 == 1;
        const size_t size = 1 + rng() % 400;
        const uint32_t va = (round % 3 == 0) ? 0 : 0x3000;
        std::vector<uint8_t> data(size);
        for (size_t k = 0; k < size;) {
            uint32_t v = 0;
            // Every third section holds only zeros and words that point into
            // it or just past it.
            switch (round % 3 == 2 ? rng() % 5 : rng() % 9) {
                case 0: case 8: v = 0; break;
                case 1: case 2: case 3: case 4: v = va + static_cast<uint32_t>(rng() % (size + 8)); break;
                case 5: v = 0x80000000u | (rng() & 0xFFFF); break;
                case 6: v = 0x41424344u; break;
                default: v = static_cast<uint32_t>(rng()); break;
            }
            const size_t n = round % 4 == 0 ? 1 + rng() % 4 : 4;
            for (size_t j = 0; j < n && k < size; ++j, ++k) data[k] = static_cast<uint8_t>(v >> (8 * j));
        }
        // Half the sections end in zeros, where most tables then end.
        if (rng() % 2 == 0) std::fill(data.end() - static_cast<std::ptrdiff_t>(std::min<size_t>(size, 8)), data.end(), 0);
        const auto dirOff = static_cast<uint32_t>(rng() % (size + 2));
        const pe::Image img = importImage(data, va, dirOff, wide);
        const Walk want = plainWalk(img);
        const Walk got = walk(img);
        ASSERT_EQ(got.symbols, want.symbols) << "round " << round;
        ASSERT_EQ(got.failure, want.failure) << "round " << round;
        failures += want.failure ? 1 : 0;
        symbols += want.symbols.size();
        cleanWithSymbols += !want.failure && !want.symbols.empty() ? 1 : 0;
    }
    // The rounds reach both outcomes and plenty of symbols.
    EXPECT_GT(failures, 1000);
    EXPECT_GT(cleanWithSymbols, 50);
    EXPECT_GT(symbols, 2000u);
}

}  // namespace
