// The PE reader on a large image: the parse that every executable inspector
// shares, and the import walk of the feature row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pe/layout.hpp"
#include "pe/pe.hpp"

namespace {

// The image: a PE32+ with many sections, half of them with long names from
// the COFF string table, a symbol table with auxiliary records, and an
// import section of many DLLs with many named imports each (a few by
// ordinal, which the walk passes over).
constexpr uint32_t kSections = 96;        // the data sections; the import section comes last
// 128 KiB is a multiple of both the file and the section alignment, so the data sections need no
// padding in the file or in memory.
constexpr uint32_t kSectionBytes = 128u << 10;
constexpr uint32_t kDlls = 400;
// Entries with i % 10 == 9 go by ordinal, leaving 90 named imports per library and 36,000 in all.
constexpr uint32_t kImportsPerDll = 100;  // every tenth by ordinal
// The file header counts auxiliary records too, so NumberOfSymbols is 40,000.
constexpr uint32_t kSymbols = 20000;      // primary records, each with one auxiliary record
constexpr uint32_t kFileAlign = 0x200;
constexpr uint32_t kSectionAlign = 0x1000;
// The offset of the "PE\0\0" signature, also stored at 0x3C in the DOS header.
constexpr uint32_t kLfanew = 0x80;

// Rounds up to a multiple of a; for example, alignUp(0x1234, 0x200) = 0x1400.
uint32_t alignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

template <typename T>
void put(std::vector<uint8_t>& b, size_t off, const T& v) {
    // Growth fills with zeros, so gaps between written fields stay zeroed.
    if (b.size() < off + sizeof v) b.resize(off + sizeof v);
    std::memcpy(b.data() + off, &v, sizeof v);
}

void putText(std::vector<uint8_t>& b, size_t off, std::string_view s) {
    if (b.size() < off + s.size() + 1) b.resize(off + s.size() + 1);
    std::memcpy(b.data() + off, s.data(), s.size());
    b[off + s.size()] = 0;
}

// The count covers only imports by name, the number the walk is expected to report.
struct ImportSection {
    std::vector<uint8_t> bytes;
    uint32_t imports = 0;  // by name
};

// The import data as they sit at virtual address rva.
ImportSection importSection(uint32_t rva) {
    ImportSection s;
    std::vector<uint8_t>& b = s.bytes;
    // There are kDlls descriptors plus one all-zero terminator. The terminator stays zero because
    // later writes only grow the vector past it.
    const uint32_t descriptorBytes = (kDlls + 1) * sizeof(pe::raw::ImportDescriptor);
    uint32_t pos = descriptorBytes;
    for (uint32_t d = 0; d < kDlls; ++d) {
        const uint32_t lookup = pos;
        // This library's lookup table: 100 eight-byte entries plus a zero terminator, 808 bytes.
        pos += (kImportsPerDll + 1) * 8;
        const uint32_t name = pos;
        const std::string dll = "library" + std::to_string(d) + ".dll";
        putText(b, name, dll);
        // The following hint/name entries are kept at even offsets.
        pos = alignUp(name + uint32_t(dll.size()) + 1, 2);
        for (uint32_t i = 0; i < kImportsPerDll; ++i) {
            uint64_t entry;
            if (i % 10 == 9) {
                // The top bit marks an import by ordinal, with the ordinal in the low bits. For i
                // = 9 this gives 0x8000000000000009. It is not counted.
                entry = 0x8000000000000000ULL | i;
            } else {
                const std::string fn = "ImportedFunctionWithALongName" + std::to_string(d) + "_" + std::to_string(i);
                // A hint/name entry is a two-byte hint followed by the NUL-terminated name. The
                // lookup entry holds its address, rva + pos.
                put<uint16_t>(b, pos, uint16_t(i));
                putText(b, pos + 2, fn);
                entry = rva + pos;
                pos = alignUp(pos + 2 + uint32_t(fn.size()) + 1, 2);
                ++s.imports;
            }
            put<uint64_t>(b, lookup + 8 * i, entry);
        }
        // A zero entry ends this library's lookup table.
        put<uint64_t>(b, lookup + 8 * kImportsPerDll, 0);
        // The lookup table's address goes in both the first and the last field, the name's address
        // in the fourth, and the middle two stay zero.
        put(b, d * sizeof(pe::raw::ImportDescriptor), pe::raw::ImportDescriptor{rva + lookup, 0, 0, rva + name, rva + lookup});
    }
    // Padding to the file alignment keeps any later raw offset aligned. This size also becomes the
    // section's raw and virtual size.
    b.resize(alignUp(uint32_t(b.size()), kFileAlign));
    return s;
}

struct LargePe {
    std::vector<uint8_t> bytes;
    uint32_t imports = 0;
};

// Built once on first use and shared by both benchmarks.
const LargePe& largePe() {
    static const LargePe pe = [] {
        LargePe out;
        std::vector<uint8_t>& b = out.bytes;
        // 97 sections: the 96 data sections, then the import section at index 96.
        const uint32_t sectionCount = kSections + 1;
        const uint32_t tableOff = kLfanew + 4 + sizeof(pe::raw::FileHeader) + sizeof(pe::raw::OptionalHeader64);
        const uint32_t headersSize = alignUp(tableOff + sectionCount * sizeof(pe::raw::SectionHeader), kFileAlign);

        // Section bytes: a mix of zeros, counting and noise.
        uint32_t raw = headersSize;
        // Sections start one page in, after the headers.
        uint32_t rva = kSectionAlign;
        std::string strings;  // the COFF string table body
        auto longName = [&](const std::string& name) {
            // Offsets count the string table's leading four-byte size field, so the first name is
            // at offset 4.
            const uint32_t off = 4 + uint32_t(strings.size());
            strings += name;
            strings += '\0';
            return off;
        };
        // The generator's state carries across sections, so each section's noise differs.
        uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (uint32_t i = 0; i < sectionCount; ++i) {
            pe::raw::SectionHeader sh{};
            const bool imports = i == kSections;
            std::vector<uint8_t> data;
            if (imports) {
                // Built at its own address, so the addresses inside the section point into it.
                ImportSection is = importSection(rva);
                out.imports = is.imports;
                data = std::move(is.bytes);
                std::memcpy(sh.Name, ".idata", 6);
                constexpr size_t kImportDirectory = 1;
                // This writes directory entry 1 (imports), located after the optional header's
                // fixed part. The fixed part is written later and covers only its own bytes, so
                // this entry stays.
                put(b,
                    kLfanew + 4 + sizeof(pe::raw::FileHeader) + sizeof(pe::raw::OptionalHeader64Fixed) +
                        kImportDirectory * sizeof(pe::raw::DataDirectory),
                    pe::raw::DataDirectory{rva, (kDlls + 1) * uint32_t(sizeof(pe::raw::ImportDescriptor))});
            } else {
                data.resize(kSectionBytes);
                for (size_t j = 0; j < data.size(); ++j) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                    // 4 KiB blocks cycle through three kinds: zeros, the low byte of j, then
                    // noise.
                    data[j] = (j / 4096) % 3 == 0 ? 0 : (j / 4096) % 3 == 1 ? uint8_t(j) : uint8_t(x);
                }
                const std::string name = ".section_with_a_long_name_" + std::to_string(i);
                if (i % 2 == 0) {
                    // Even sections name a string-table offset in decimal after "/". Section 0
                    // gets "/4". Section names are added before any symbol names, so the offsets
                    // stay short enough for the name field.
                    const std::string ref = "/" + std::to_string(longName(name));
                    std::memcpy(sh.Name, ref.data(), ref.size());
                } else {
                    // Odd sections keep the name's first sizeof sh.Name bytes, truncated with no
                    // terminator.
                    std::memcpy(sh.Name, name.data(), sizeof sh.Name);
                }
            }
            sh.VirtualSize = uint32_t(data.size());
            sh.VirtualAddress = rva;
            sh.SizeOfRawData = uint32_t(data.size());
            sh.PointerToRawData = raw;
            put(b, tableOff + i * sizeof(pe::raw::SectionHeader), sh);
            // Zero-fills up to this section's raw offset (for the first section, the rest of the
            // headers) before appending its data.
            b.resize(raw);
            b.insert(b.end(), data.begin(), data.end());
            raw += uint32_t(data.size());
            // Each 128 KiB data section advances the address by 0x20000. The import section is
            // rounded up to a page.
            rva += alignUp(uint32_t(data.size()), kSectionAlign);
        }

        // The symbol table and the string table behind the sections.
        const uint32_t symbolOff = raw;
        for (uint32_t i = 0; i < kSymbols; ++i) {
            pe::raw::Symbol sym{};
            if (i % 2 == 0) {
                const uint32_t off = longName("symbol_with_a_long_name_" + std::to_string(i));
                // A long symbol name leaves the first four name bytes zero and puts the
                // string-table offset in the last four.
                std::memcpy(sym.Name + 4, &off, 4);
            } else {
                std::memcpy(sym.Name, "short", 5);
            }
            sym.NumberOfAuxSymbols = 1;
            // Each primary record sits at index 2i, with a zeroed auxiliary record at 2i + 1.
            put(b, symbolOff + 2 * i * sizeof(pe::raw::Symbol), sym);
            put(b, symbolOff + (2 * i + 1) * sizeof(pe::raw::Symbol), pe::raw::Symbol{});
        }
        const uint32_t stringOff = symbolOff + 2 * kSymbols * sizeof(pe::raw::Symbol);
        // The table starts with its total size, including these four bytes.
        put<uint32_t>(b, stringOff, 4 + uint32_t(strings.size()));
        b.insert(b.end(), strings.begin(), strings.end());

        // The headers are written last, over the zeros left at the front of the vector.
        put<uint16_t>(b, 0, 0x5A4D);  // "MZ"
        put<uint32_t>(b, 0x3C, kLfanew);
        put<uint32_t>(b, kLfanew, 0x00004550);  // "PE\0\0"
        pe::raw::FileHeader fh{};
        fh.Machine = 0x8664;
        fh.NumberOfSections = uint16_t(sectionCount);
        fh.PointerToSymbolTable = symbolOff;
        fh.NumberOfSymbols = 2 * kSymbols;
        fh.SizeOfOptionalHeader = sizeof(pe::raw::OptionalHeader64);
        // 0x22 marks an executable image that is large-address aware; 0x8664 above is x64.
        fh.Characteristics = 0x22;
        put(b, kLfanew + 4, fh);
        pe::raw::OptionalHeader64Fixed oh{};
        oh.Magic = pe::raw::kMagicPe32Plus;
        oh.AddressOfEntryPoint = kSectionAlign;
        oh.ImageBase = 0x140000000ULL;
        oh.SectionAlignment = kSectionAlign;
        oh.FileAlignment = kFileAlign;
        // The end of the last section, rounded up to the section alignment.
        oh.SizeOfImage = rva;
        oh.SizeOfHeaders = headersSize;
        // The Windows console subsystem.
        oh.Subsystem = 3;
        oh.NumberOfRvaAndSizes = pe::raw::kDirectoryCount;
        put(b, kLfanew + 4 + sizeof(pe::raw::FileHeader), oh);
        return out;
    }();
    return pe;
}

// Parses and walks once; the count of imports by name, or -1 on a refusal.
int64_t inspect(std::span<const uint8_t> bytes, size_t& nameBytes) {
    const auto image = pe::parse(bytes);
    if (!image) return -1;
    int64_t n = 0;
    // The callback runs once per named import. Summing the name lengths uses the views, so the
    // walk cannot be optimised away.
    const auto walked = pe::forEachImport(*image, [&](std::string_view fn, std::string_view dll) {
        ++n;
        nameBytes += fn.size() + dll.size();
    });
    // A failed walk counts as a refusal, like a failed parse.
    return walked ? n : -1;
}

void BM_PeParseAndImports(benchmark::State& state) {
    const LargePe& pe = largePe();
    size_t nameBytes = 0;
    // The check runs untimed. It ensures the loop measures a full walk of an accepted image, not
    // an early refusal.
    if (inspect(pe.bytes, nameBytes) != int64_t(pe.imports)) {
        state.SkipWithError("the synthetic PE is refused or its imports are not all found");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(inspect(pe.bytes, nameBytes));
    }
    benchmark::DoNotOptimize(nameBytes);
    state.counters["imports"] = double(pe.imports);
    state.counters["file_MiB"] = double(pe.bytes.size()) / double(1 << 20);
    // Items are the named imports walked per iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pe.imports));
}
BENCHMARK(BM_PeParseAndImports)->Unit(benchmark::kMicrosecond);

// The parse alone: headers, symbol names, section table with long names.
void BM_PeParse(benchmark::State& state) {
    const LargePe& pe = largePe();
    if (!pe::parse(pe.bytes)) {
        state.SkipWithError("the synthetic PE is refused");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(pe::parse(pe.bytes));
    }
}
BENCHMARK(BM_PeParse)->Unit(benchmark::kMicrosecond);

}  // namespace
