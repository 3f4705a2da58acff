#include "pe/pe.hpp"

#include "pe/limits.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pe {

namespace {

constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint64_t kLfanewOffset = 0x3C;
constexpr uint64_t kSymbolSize = sizeof(raw::Symbol);

bool knownMachine(uint16_t m) {
    switch (m) {
        case 0x0:     // unknown
        case 0x14C:   // i386
        case 0x1C4:   // ARM Thumb-2
        case 0x5032:  // RISC-V 32
        case 0x5064:  // RISC-V 64
        case 0x5128:  // RISC-V 128
        case 0x8664:  // x64
        case 0xAA64:  // ARM64
            return true;
        default:
            return false;
    }
}

// Up to the first zero byte of a fixed-size name field.
std::string fixedName(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// The COFF string table without its 4-byte length; offsets into it count
// that length.
class StringTable {
public:
    StringTable() = default;
    explicit StringTable(std::span<const uint8_t> body) : body_(body) {}

    // Whether a name can be read at offset: it lies past the length field
    // and inside the table, or just at its end, since the last string may end
    // with the table rather than with a zero byte.
    bool holds(uint32_t offset) const { return offset >= 4 && offset - 4 <= body_.size(); }

    std::optional<std::string> at(uint32_t offset) const {
        if (!holds(offset)) return std::nullopt;
        const uint64_t pos = offset - 4;
        return fixedName(body_.data() + pos, body_.size() - pos);
    }

private:
    std::span<const uint8_t> body_;
};

// Where the file header starts: after the PE signature when the file starts
// with "MZ", else at 0 (a bare COFF file).
Result<uint64_t> fileHeaderOffset(const ByteView& v) {
    if (v.size() < kDosHeaderSize) return Result<uint64_t>::fail("file is shorter than 96 bytes");
    const auto b = v.bytes();
    if (b[0] != 'M' || b[1] != 'Z') return uint64_t{0};
    const uint64_t peOff = *v.peek<uint32_t>(kLfanewOffset);
    const auto sig = v.peek<uint32_t>(peOff);
    if (!sig || *sig != kPeSignature) return Result<uint64_t>::fail("invalid PE signature");
    return peOff + 4;
}

Result<StringTable> readStringTable(const ByteView& v, const raw::FileHeader& fh) {
    if (fh.PointerToSymbolTable == 0) return StringTable{};
    const uint64_t off = uint64_t{fh.PointerToSymbolTable} + kSymbolSize * fh.NumberOfSymbols;
    const auto len = v.peek<uint32_t>(off);
    if (!len) return Result<StringTable>::fail("cannot read the string table length");
    if (*len <= 4) return StringTable{};
    const auto body = v.slice(off + 4, *len - 4);
    if (!body) return Result<StringTable>::fail("cannot read the string table");
    return StringTable(*body);
}

// Only the names of the symbol table matter for acceptance, and only whether
// they can be read: the names themselves are never used, so none is built.
// Auxiliary records follow many symbols in real files (MinGW writes them
// behind most); they are not symbols and have no name to look up.
Result<std::monostate> checkSymbols(const ByteView& v, const raw::FileHeader& fh, const StringTable& st,
                                    WorkCount& work) {
    if (fh.PointerToSymbolTable == 0 || fh.NumberOfSymbols == 0) return std::monostate{};
    const auto table = v.slice(fh.PointerToSymbolTable, kSymbolSize * fh.NumberOfSymbols);
    if (!table) return Result<std::monostate>::fail("cannot read the symbol table");
    const ByteView symbols(*table);
    for (uint64_t i = 0; i < fh.NumberOfSymbols;) {
        const auto sym = *symbols.peek<raw::Symbol>(i * kSymbolSize);
        if (sym.Name[0] == 0 && sym.Name[1] == 0 && sym.Name[2] == 0 && sym.Name[3] == 0) {
            uint32_t off;
            std::memcpy(&off, sym.Name + 4, 4);
            if (!st.holds(off)) return Result<std::monostate>::fail(fmt::format("cannot read the name of symbol {}", i));
        }
        ++work.steps;
        i += 1 + uint64_t{sym.NumberOfAuxSymbols};
    }
    return std::monostate{};
}

Result<std::monostate> readOptionalHeader(const ByteView& v, uint64_t off, uint16_t size, Image& img) {
    using R = Result<std::monostate>;
    if (size == 0) return std::monostate{};
    if (size < 2) return R::fail("optional header too short for its Magic");
    const auto magic = v.peek<uint16_t>(off);
    if (!magic) return R::fail("cannot read the optional header");
    uint64_t fixed = 0;
    uint32_t count = 0;
    if (*magic == raw::kMagicPe32) {
        fixed = sizeof(raw::OptionalHeader32Fixed);
        if (size < fixed) return R::fail("optional header shorter than its fixed part");
        const auto oh = v.peek<raw::OptionalHeader32Fixed>(off);
        if (!oh) return R::fail("cannot read the optional header");
        count = oh->NumberOfRvaAndSizes;
        img.optional = OptionalHeaderKind::Pe32;
    } else if (*magic == raw::kMagicPe32Plus) {
        fixed = sizeof(raw::OptionalHeader64Fixed);
        if (size < fixed) return R::fail("optional header shorter than its fixed part");
        const auto oh = v.peek<raw::OptionalHeader64Fixed>(off);
        if (!oh) return R::fail("cannot read the optional header");
        count = oh->NumberOfRvaAndSizes;
        img.optional = OptionalHeaderKind::Pe32Plus;
    } else {
        return R::fail(fmt::format("unknown optional header Magic {:#x}", *magic));
    }
    const uint64_t dirBytes = uint64_t{count} * sizeof(raw::DataDirectory);
    if (size - fixed != dirBytes) return R::fail("optional header size does not match its data directory count");
    const auto dirs = v.slice(off + fixed, dirBytes);
    if (!dirs) return R::fail("cannot read the data directories");
    img.numberOfRvaAndSizes = count;
    img.directories.resize(count);
    if (count > 0) std::memcpy(img.directories.data(), dirs->data(), dirs->size());
    return std::monostate{};
}

// "/123": the name sits at that offset of the string table.
std::optional<std::string> longName(const uint8_t (&field)[8], const StringTable& st) {
    const std::string digits = fixedName(field + 1, 7);
    if (digits.empty()) return std::nullopt;
    uint64_t off = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        off = off * 10 + static_cast<uint64_t>(c - '0');
        if (off > UINT32_MAX) return std::nullopt;
    }
    return st.at(static_cast<uint32_t>(off));
}

// The import walk asks two questions again and again about the raw data of
// the section that holds the import directory: where the zero byte that ends
// a name lies, and where a lookup table from some position next holds an
// import by name or ends. Descriptors, tables and names may all overlap, so
// answering each question by a fresh scan makes a hostile section of a few
// megabytes take hours. One backward pass keeps both answers for the start
// of every block of kBlock bytes; a question about any other position looks
// at the rest of its block and then at the kept answer, in constant time.
class ImportIndex {
public:
    // Large enough to keep the tables small (under 0.3 bytes per byte of the
    // section), small enough that finishing a block costs little per question.
    static constexpr uint64_t kBlock = 128;

    ImportIndex(std::span<const uint8_t> data, uint64_t entrySize, WorkCount& work)
        : d_(data), entrySize_(entrySize) {
        const uint64_t size = d_.size();
        const uint64_t blocks = size / kBlock + 2;  // the last one starts past the data
        zero_.assign(blocks, static_cast<uint32_t>(size));
        stop_.assign(blocks * entrySize_, static_cast<uint32_t>(size));
        for (uint64_t b = blocks - 1; b-- > 0;) {
            const uint64_t begin = b * kBlock;
            if (begin > size) continue;
            const uint64_t end = std::min(begin + kBlock, size);
            const auto* z = static_cast<const uint8_t*>(std::memchr(d_.data() + begin, 0, end - begin));
            zero_[b] = z ? static_cast<uint32_t>(z - d_.data()) : zero_[b + 1];
            for (uint64_t r = 0; r < entrySize_; ++r) {
                const uint64_t found = scanStops(begin + r, work);
                stop_[b * entrySize_ + r] = found != kNone ? static_cast<uint32_t>(found) : stop_[(b + 1) * entrySize_ + r];
            }
            work.steps += end - begin;
        }
    }

    // As ByteView::cstring: none when off lies outside or no zero ends the text.
    std::optional<std::string_view> cstring(uint64_t off, WorkCount& work) const {
        const uint64_t size = d_.size();
        if (off >= size) return std::nullopt;
        const uint64_t end = std::min((off / kBlock + 1) * kBlock, size);
        work.steps += end - off;
        const auto* z = static_cast<const uint8_t*>(std::memchr(d_.data() + off, 0, end - off));
        const uint64_t at = z ? static_cast<uint64_t>(z - d_.data()) : zero_[off / kBlock + 1];
        if (at >= size) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(d_.data() + off), at - off);
    }

    // The first of pos, pos + entrySize, ... (pos at most the data's size)
    // where a lookup table stops or holds an import by name: the end of the
    // data, an entry cut short by it, an entry of 0, or an entry without the
    // ordinal flag.
    uint64_t nextStop(uint64_t pos, WorkCount& work) const {
        const uint64_t found = scanStops(pos, work);
        return found != kNone ? found : stop_[(pos / kBlock + 1) * entrySize_ + pos % entrySize_];
    }

    // The lookup entry at pos, which nextStop gave and which is whole.
    uint64_t entry(uint64_t pos) const {
        uint64_t v = 0;
        std::memcpy(&v, d_.data() + pos, entrySize_);
        return v;
    }

private:
    static constexpr uint64_t kNone = UINT64_MAX;

    bool isStop(uint64_t pos) const {
        if (d_.size() - pos < entrySize_) return true;
        const uint64_t e = entry(pos);
        const uint64_t ordinalFlag = uint64_t{1} << (8 * entrySize_ - 1);
        return e == 0 || (e & ordinalFlag) == 0;
    }

    // The first stop from pos on inside pos's block, or kNone.
    uint64_t scanStops(uint64_t pos, WorkCount& work) const {
        const uint64_t end = (pos / kBlock + 1) * kBlock;
        for (; pos < end && pos <= d_.size(); pos += entrySize_) {
            ++work.steps;
            if (isStop(pos)) return pos;
        }
        return kNone;
    }

    std::span<const uint8_t> d_;
    uint64_t entrySize_;
    std::vector<uint32_t> zero_;  // per block: the first zero byte from its start on, or the size
    std::vector<uint32_t> stop_;  // per block and residue of the entry size: nextStop from that position
};

}  // namespace

Result<Image> parse(std::span<const uint8_t> file) {
    WorkCount work;
    return parse(file, work);
}

Result<Image> parse(std::span<const uint8_t> file, WorkCount& work) {
    using R = Result<Image>;
    const ByteView v(file);
    const auto base = fileHeaderOffset(v);
    if (!base) return R::fail(base.error());

    Image img;
    const auto fh = v.peek<raw::FileHeader>(*base);
    if (!fh) return R::fail("cannot read the file header");
    img.fileHeader = *fh;
    if (!knownMachine(fh->Machine)) return R::fail(fmt::format("unknown Machine {:#x}", fh->Machine));

    const auto st = readStringTable(v, *fh);
    if (!st) return R::fail(st.error());
    if (const auto syms = checkSymbols(v, *fh, *st, work); !syms) return R::fail(syms.error());

    const uint64_t ohOff = *base + sizeof(raw::FileHeader);
    if (const auto oh = readOptionalHeader(v, ohOff, fh->SizeOfOptionalHeader, img); !oh) return R::fail(oh.error());

    const uint64_t tableOff = ohOff + fh->SizeOfOptionalHeader;
    const auto table = v.slice(tableOff, uint64_t{fh->NumberOfSections} * sizeof(raw::SectionHeader));
    if (!table) return R::fail("cannot read the section table");
    const ByteView headers(*table);
    img.sections.reserve(fh->NumberOfSections);
    for (uint64_t i = 0; i < fh->NumberOfSections; ++i) {
        const auto sh = *headers.peek<raw::SectionHeader>(i * sizeof(raw::SectionHeader));
        Section s;
        if (sh.Name[0] == '/') {
            auto name = longName(sh.Name, *st);
            if (!name) return R::fail(fmt::format("cannot read the long name of section {}", i));
            work.steps += name->size();
            s.name = std::move(*name);
        } else {
            s.name = fixedName(sh.Name, sizeof(sh.Name));
        }
        if (sh.NumberOfRelocations > 0 &&
            !v.fits(sh.PointerToRelocations, uint64_t{sh.NumberOfRelocations} * sizeof(raw::Relocation))) {
            return R::fail(fmt::format("cannot read the relocations of section {}", i));
        }
        s.virtualSize = sh.VirtualSize;
        s.virtualAddress = sh.VirtualAddress;
        s.sizeOfRawData = sh.SizeOfRawData;
        s.pointerToRawData = sh.PointerToRawData;
        if (sh.PointerToRawData != 0) {
            if (const auto data = v.slice(sh.PointerToRawData, sh.SizeOfRawData)) {
                s.data = *data;
                s.dataReadable = true;
            }
        }
        img.sections.push_back(std::move(s));
        ++work.steps;
    }
    return img;
}

Result<std::monostate> forEachImport(const Image& img, const ImportVisitor& visit) {
    WorkCount work;
    return forEachImport(img, visit, work);
}

Result<std::monostate> forEachImport(const Image& img, const ImportVisitor& visit, WorkCount& work) {
    using R = Result<std::monostate>;
    constexpr size_t kImportDirectory = 1;
    if (img.optional == OptionalHeaderKind::None || img.numberOfRvaAndSizes <= kImportDirectory) {
        return std::monostate{};
    }
    const raw::DataDirectory idd = img.directories[kImportDirectory];

    const Section* holder = nullptr;
    for (const auto& s : img.sections) {
        // The distance form keeps VirtualAddress + VirtualSize from wrapping.
        if (s.pointerToRawData != 0 && s.virtualAddress <= idd.VirtualAddress &&
            idd.VirtualAddress - s.virtualAddress < s.virtualSize) {
            holder = &s;
            break;
        }
    }
    if (!holder || !holder->dataReadable) return std::monostate{};

    const ByteView d(holder->data);
    const uint32_t va = holder->virtualAddress;
    const uint64_t dirOff = idd.VirtualAddress - va;
    if (dirOff > d.size()) return R::fail("import directory lies outside its section");

    const bool wide = img.optional == OptionalHeaderKind::Pe32Plus;
    const uint64_t entrySize = wide ? 8 : 4;
    std::optional<ImportIndex> index;  // made for the first descriptor
    uint64_t symbols = 0;
    // RVAs are 32-bit quantities: the differences below wrap like them.
    for (uint64_t at = dirOff; d.size() - at >= sizeof(raw::ImportDescriptor); at += sizeof(raw::ImportDescriptor)) {
        const auto desc = *d.peek<raw::ImportDescriptor>(at);
        if (desc.OriginalFirstThunk == 0) break;
        if (!index) index.emplace(holder->data, entrySize, work);
        ++work.steps;
        const std::string_view dll = index->cstring(uint32_t(desc.Name - va), work).value_or(std::string_view{});
        const uint64_t lookup = uint32_t(desc.OriginalFirstThunk - va);
        if (lookup > d.size()) return R::fail("import lookup table lies outside its section");
        for (uint64_t pos = index->nextStop(lookup, work);; pos = index->nextStop(pos + entrySize, work)) {
            if (pos == d.size()) break;
            if (d.size() - pos < entrySize) return R::fail("import lookup table ends inside an entry");
            const uint64_t entry = index->entry(pos);
            if (entry == 0) break;
            if (++symbols > kMaxImportSymbols) return R::fail("too many imported symbols");
            const uint32_t hintName = static_cast<uint32_t>(entry);
            visit(index->cstring(uint32_t(hintName - va + 2), work).value_or(std::string_view{}), dll);
        }
    }
    return std::monostate{};
}

uint32_t Headers::entryPoint() const {
    switch (optional) {
        case OptionalHeaderKind::Pe32: return pe32.fixed.AddressOfEntryPoint;
        case OptionalHeaderKind::Pe32Plus: return pe64.fixed.AddressOfEntryPoint;
        case OptionalHeaderKind::None: break;
    }
    return 0;
}

Result<Headers> readHeaders(std::span<const uint8_t> file) {
    using R = Result<Headers>;
    const ByteView v(file);
    const auto first = v.slice(0, kDosHeaderSize);
    if (!first) return R::fail("cannot read the first 96 bytes");
    uint64_t base = 0;
    if ((*first)[0] == 'M' && (*first)[1] == 'Z') base = uint64_t{*v.peek<uint32_t>(kLfanewOffset)} + 4;

    Headers h;
    const auto fh = v.peek<raw::FileHeader>(base);
    if (!fh) return R::fail("cannot read the file header");
    h.fileHeader = *fh;
    const uint64_t ohOff = base + sizeof(raw::FileHeader);
    if (fh->SizeOfOptionalHeader == sizeof(raw::OptionalHeader32)) {
        const auto oh = v.peek<raw::OptionalHeader32>(ohOff);
        if (!oh) return R::fail("cannot read the optional header");
        h.pe32 = *oh;
        h.optional = OptionalHeaderKind::Pe32;
    } else if (fh->SizeOfOptionalHeader == sizeof(raw::OptionalHeader64)) {
        const auto oh = v.peek<raw::OptionalHeader64>(ohOff);
        if (!oh) return R::fail("cannot read the optional header");
        h.pe64 = *oh;
        h.optional = OptionalHeaderKind::Pe32Plus;
    }
    return h;
}

}  // namespace pe
