// Small compound files and VBA dir records built in the tests, for the
// cases that a table of variations shows better than a fixture file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace oletest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void add16(Bytes& b, uint16_t v) {
    b.resize(b.size() + 2);
    put16(b, b.size() - 2, v);
}
inline void add32(Bytes& b, uint32_t v) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}
inline void addBytes(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A file laid out sector by sector by the test: a 512-byte header (or a
// whole first sector of 1 << shift bytes) and numbered sectors after it.
struct RawCfb {
    uint16_t shift = 9;
    Bytes header = Bytes(512);
    std::vector<Bytes> sectors;

    RawCfb() {
        const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::copy(sig, sig + 8, header.begin());
        put16(header, 30, shift);
        put16(header, 32, 6);
        put32(header, 56, 4096);
        put32(header, 60, 0xFFFFFFFE);
        put32(header, 68, 0xFFFFFFFE);
        for (int i = 0; i < 109; ++i) put32(header, 76 + 4 * i, 0xFFFFFFFF);
    }
    size_t sectorSize() const { return size_t{1} << shift; }
    Bytes& sector(size_t n) {
        while (sectors.size() <= n) sectors.emplace_back(sectorSize(), 0);
        return sectors[n];
    }
    void setField(size_t at, uint32_t v) { put32(header, at, v); }
    void fatSector(size_t i, uint32_t n) { put32(header, 76 + 4 * i, n); }
    // Entry n of the FAT held in sector fatSec (512-byte sectors only need one).
    void fat(uint32_t fatSec, uint32_t n, uint32_t next) { put32(sector(fatSec), 4 * n, next); }
    void entry(uint32_t sec, size_t slot, std::u16string_view name, uint32_t start, uint32_t size, uint8_t type = 2) {
        Bytes& s = sector(sec);
        const size_t at = slot * 128;
        for (size_t i = 0; i < name.size() && i < 32; ++i) put16(s, at + 2 * i, name[i]);
        put16(s, at + 64, static_cast<uint16_t>(2 * (name.size() + 1)));
        s[at + 66] = type;
        put32(s, at + 116, start);
        put32(s, at + 120, size);
    }
    // The sibling and child links of an entry (kNoStream: none).
    void links(uint32_t sec, size_t slot, uint32_t left, uint32_t right, uint32_t child) {
        Bytes& s = sector(sec);
        put32(s, slot * 128 + 68, left);
        put32(s, slot * 128 + 72, right);
        put32(s, slot * 128 + 76, child);
    }
    Bytes build() const {
        Bytes out = header;
        put16(out, 30, shift);
        out.resize(sectorSize() > 512 ? sectorSize() : 512, 0);
        for (const Bytes& s : sectors) out.insert(out.end(), s.begin(), s.end());
        return out;
    }
};

// A compound file holding the named streams at the root, every stream in
// regular sectors (cutoff 0, no mini stream): sector 0 is the FAT, sectors
// 1 and 2 the directory, the streams follow.
inline Bytes simpleCfb(const std::vector<std::pair<std::u16string, Bytes>>& streams) {
    uint32_t streamSectors = 0;
    for (const auto& st : streams) streamSectors += static_cast<uint32_t>((st.second.size() + 511) / 512);
    uint32_t fatSectors = 1;
    while (fatSectors * 128 < fatSectors + 2 + streamSectors) ++fatSectors;
    RawCfb f;
    f.setField(56, 0);  // MiniSectorCutoff: every stream in the FAT
    auto fat = [&](uint32_t n, uint32_t next) { f.fat(n / 128, n % 128, next); };
    for (uint32_t i = 0; i < fatSectors; ++i) {
        f.fatSector(i, i);
        fat(i, 0xFFFFFFFD);
    }
    // Two directory sectors: seven entries beside the root.
    const uint32_t dir = fatSectors;
    f.setField(48, dir);
    fat(dir, dir + 1);
    fat(dir + 1, 0xFFFFFFFE);
    f.sector(dir + 1);
    f.entry(dir, 0, u"Root Entry", 0xFFFFFFFE, 0, 5);
    uint32_t next = dir + 2;
    size_t slot = 1;
    for (const auto& [name, data] : streams) {
        const uint32_t n = static_cast<uint32_t>((data.size() + 511) / 512);
        const uint32_t start = data.empty() ? 0xFFFFFFFE : next;
        f.entry(static_cast<uint32_t>(dir + slot / 4), slot % 4, name, start, static_cast<uint32_t>(data.size()));
        ++slot;
        for (uint32_t i = 0; i < n; ++i) {
            Bytes& s = f.sector(next + i);
            std::copy(data.begin() + 512 * i, data.begin() + std::min<size_t>(data.size(), 512 * (i + 1)), s.begin());
            fat(next + i, i + 1 < n ? next + i + 1 : 0xFFFFFFFE);
        }
        next += n;
    }
    return f.build();
}

// MS-OVBA container of raw chunks and a last chunk of literals: what the
// decompressor must read back byte for byte.
inline Bytes compressLiterals(std::span<const uint8_t> data) {
    Bytes out{0x01};
    size_t start = 0;
    // Whole blocks as raw chunks, the rest as one chunk of literals.
    for (; data.size() - start >= 4096; start += 4096) {
        add16(out, 0x3FFF);
        out.insert(out.end(), data.begin() + start, data.begin() + start + 4096);
    }
    if (start == data.size()) return out;
    Bytes body;
    for (size_t i = start; i < data.size(); i += 8) {
        body.push_back(0);
        for (size_t k = i; k < data.size() && k < i + 8; ++k) body.push_back(data[k]);
    }
    add16(out, static_cast<uint16_t>(0xB000 | (body.size() + 2 - 3)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The dir records of a one-reference project with the given modules, in
// the fixed order the reader expects, with knobs for the record tests.
struct DirSpec {
    uint32_t sysKind = 1;
    bool compat004A = false;
    uint16_t codePage = 1252;
    uint32_t projectNameSize = 10;
    uint32_t docStringSize = 0;
    uint32_t docStringUnicodeSize = 0;
    uint32_t helpFile1Size = 0;
    uint32_t helpFile2Size = 0;
    std::string helpFile1, helpFile2;
    uint32_t constantsSize = 0;
    uint32_t constantsUnicodeSize = 0;
    uint16_t referenceId = 0x000D;
    struct Module {
        std::string name;
        std::string stream;
        uint32_t offset = 0;
        bool streamRecord = true;
        bool offsetRecord = true;
        uint16_t extraId = 0;  // an id read in place of the terminator
        // The record's Unicode name bytes when not the stream name widened.
        std::optional<std::string> streamUnicode = std::nullopt;
    };
    std::vector<Module> modules;
};

inline void rec(Bytes& d, uint16_t id, uint32_t size, std::string_view payload) {
    add16(d, id);
    add32(d, size);
    addBytes(d, payload);
}

inline Bytes dirRecords(const DirSpec& s) {
    Bytes d;
    add16(d, 0x0001); add32(d, 4); add32(d, s.sysKind);
    if (s.compat004A) { add16(d, 0x004A); add32(d, 4); add32(d, 0x6B); }
    add16(d, 0x0002); add32(d, 4); add32(d, 0x0409);
    add16(d, 0x0014); add32(d, 4); add32(d, 0x0409);
    add16(d, 0x0003); add32(d, 2); add16(d, s.codePage);
    rec(d, 0x0004, s.projectNameSize, std::string(std::min<uint32_t>(s.projectNameSize, 200), 'P'));
    rec(d, 0x0005, s.docStringSize, std::string(std::min<uint32_t>(s.docStringSize, 3000), 'd'));
    rec(d, 0x0040, s.docStringUnicodeSize, std::string(std::min<uint32_t>(s.docStringUnicodeSize, 3000), 'u'));
    rec(d, 0x0006, s.helpFile1Size, s.helpFile1);
    rec(d, 0x003D, s.helpFile2Size, s.helpFile2);
    add16(d, 0x0007); add32(d, 4); add32(d, 0);
    add16(d, 0x0008); add32(d, 4); add32(d, 0);
    add16(d, 0x0009); add32(d, 4); add32(d, 1); add16(d, 2);
    rec(d, 0x000C, s.constantsSize, std::string(std::min<uint32_t>(s.constantsSize, 2000), 'c'));
    rec(d, 0x003C, s.constantsUnicodeSize, std::string(std::min<uint32_t>(s.constantsUnicodeSize, 2000), 'C'));
    // REFERENCENAME, then one reference of the chosen kind.
    rec(d, 0x0016, 6, "stdole");
    rec(d, 0x003E, 12, std::string("s\0t\0d\0o\0l\0e\0", 12));
    add16(d, s.referenceId);
    if (s.referenceId == 0x000D) {
        add32(d, 4 + 5 + 6); add32(d, 5); addBytes(d, "libid"); add32(d, 0); add16(d, 0);
    }
    add16(d, 0x000F); add32(d, 2); add16(d, static_cast<uint16_t>(s.modules.size()));
    add16(d, 0x0013); add32(d, 2); add16(d, 0xFFFF);
    for (const DirSpec::Module& m : s.modules) {
        rec(d, 0x0019, static_cast<uint32_t>(m.name.size()), m.name);
        Bytes wide;
        for (char c : m.name) { wide.push_back(static_cast<uint8_t>(c)); wide.push_back(0); }
        rec(d, 0x0047, static_cast<uint32_t>(wide.size()), std::string(wide.begin(), wide.end()));
        if (m.streamRecord) {
            rec(d, 0x001A, static_cast<uint32_t>(m.stream.size()), m.stream);
            Bytes ws;
            for (char c : m.stream) { ws.push_back(static_cast<uint8_t>(c)); ws.push_back(0); }
            const std::string unicode = m.streamUnicode.value_or(std::string(ws.begin(), ws.end()));
            rec(d, 0x0032, static_cast<uint32_t>(unicode.size()), unicode);
        }
        if (m.offsetRecord) { add16(d, 0x0031); add32(d, 4); add32(d, m.offset); }
        if (m.extraId != 0) {
            add16(d, m.extraId);
        } else {
            add16(d, 0x0021); add32(d, 0);
            add16(d, 0x002B); add32(d, 0);
        }
    }
    add16(d, 0x0010); add32(d, 0);
    return d;
}

}  // namespace oletest
