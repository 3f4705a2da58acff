// The compound-file reader: header, FAT from the header list and the DIFAT
// chain, directory, mini stream and MiniFAT. Lenient by design: only the
// signature is tested; every number is taken as stored and fails only when
// it makes the reader leave its data or its tables.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "oleparse/oleparse.hpp"
#include "platform/console.hpp"
#include "platform/utf16.hpp"

namespace oleparse {

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kHeaderSize = 512;
constexpr size_t kDirSlot = 128;
constexpr size_t kDirEntrySize = 126;

using base::le16;
using base::le32;
using base::le64;

OLEHeader readHeader(const uint8_t* p) {
    OLEHeader h;
    std::memcpy(h.AbSig, p, 8);
    std::memcpy(h.Clid, p + 8, 16);
    h.MinorVersion = le16(p + 24);
    h.DllVersion = le16(p + 26);
    h.ByteOrder = le16(p + 28);
    h.SectorShift = le16(p + 30);
    h.MiniSectorShift = le16(p + 32);
    h.Reserved = le16(p + 34);
    h.Reserved1 = le32(p + 36);
    h.Reserved2 = le32(p + 40);
    h.CsectFat = le32(p + 44);
    h.SectDirStart = le32(p + 48);
    h.Signature = le32(p + 52);
    h.MiniSectorCutoff = le32(p + 56);
    h.SectMiniFatStart = le32(p + 60);
    h.CsectMiniFat = le32(p + 64);
    h.SectDifStart = le32(p + 68);
    h.CsectDif = le32(p + 72);
    for (size_t i = 0; i < 109; ++i) h.SectFat[i] = le32(p + 76 + 4 * i);
    return h;
}

// 2^shift as a signed 64-bit size; 0 from 64 on. A shift of 63 gives a
// negative size that no read accepts.
int64_t sizeFromShift(uint16_t shift) {
    if (shift >= 64) return 0;
    return static_cast<int64_t>(uint64_t{1} << shift);
}

// Block n of size bytes, or a failure when it does not lie wholly inside
// data; number is the one the caller asked for, for the message.
std::span<const uint8_t> block(std::span<const uint8_t> data, uint64_t n, int64_t size, const char* what,
                               uint32_t number) {
    if (size <= 0) {
        if (size == 0) return data.subspan(0, 0);
        throw Failure(std::string(what) + " size is negative");
    }
    const auto sz = static_cast<uint64_t>(size);
    // n + 1 blocks must fit before the end: n + 1 <= len / size.
    if (n >= data.size() / sz) throw Failure(fmt::format("{} {} outside the data", what, number));
    return data.subspan(static_cast<size_t>(n * sz), static_cast<size_t>(sz));
}

// A name's key among the children of one storage.
std::u16string placeKey(uint32_t storage, const std::u16string& key) {
    std::u16string k{static_cast<char16_t>(storage & 0xFFFF), static_cast<char16_t>(storage >> 16)};
    return k += key;
}

void appendValues(std::vector<uint32_t>& out, std::span<const uint8_t> sector, uint64_t bound, const char* what) {
    const size_t count = sector.size() / 4;
    if (out.size() + count > bound) throw Failure(fmt::format("{} beyond {} entries", what, bound));
    const size_t at = out.size();
    out.resize(at + count);
    for (size_t i = 0; i < count; ++i) out[at + i] = le32(sector.data() + 4 * i);
}

}  // namespace

void WorkMeter::Charge(uint64_t bytes) {
    if (bytes > limit_ - spent_) throw BoundReached(fmt::format("work beyond {} bytes", limit_));
    spent_ += bytes;
}

std::u16string NameKey(std::u16string name) {
    for (char16_t& unit : name) unit = platform::simpleUpperCase(unit);
    return name;
}

std::u16string EntryKey(const DirectoryHeader& h) {
    size_t n = 32;
    while (n > 0 && h.AB[n - 1] == 0) --n;
    return NameKey(std::u16string(h.AB, h.AB + n));
}

const Directory* StreamNames::Find(std::u16string_view name) const {
    if (name.size() > kMaxNameUnits) return nullptr;
    const std::u16string key = NameKey(std::u16string(name));
    const auto& names = storage_ ? file_->streamByPlace_ : file_->firstStreamByName_;
    const auto it = names.find(storage_ ? placeKey(*storage_, key) : key);
    return it == names.end() ? nullptr : &file_->Directory[it->second];
}

Result<Directory> NewDirectory(std::span<const uint8_t> entry, uint32_t index) {
    if (entry.size() < kDirEntrySize) return Result<Directory>::fail("directory entry shorter than 126 bytes");
    const uint8_t* p = entry.data();
    Directory d;
    DirectoryHeader& h = d.Header;
    for (size_t i = 0; i < 32; ++i) h.AB[i] = le16(p + 2 * i);
    h.CB = le16(p + 64);
    h.Mse = p[66];
    h.Flags = p[67];
    h.SidLeftSib = le32(p + 68);
    h.SidRightSib = le32(p + 72);
    h.SidChild = le32(p + 76);
    std::memcpy(h.ClsId, p + 80, 16);
    h.UserFlags = le32(p + 96);
    h.CreateTime = le64(p + 100);
    h.ModifyTime = le64(p + 108);
    h.SectStart = le32(p + 116);
    h.Size = le32(p + 120);
    h.PropType = le16(p + 124);
    d.Index = index;
    d.Name = platform::utf16leToUtf8(std::span<const uint8_t>(p, 64));
    while (!d.Name.empty() && d.Name.back() == '\0') d.Name.pop_back();
    d.data = entry;
    return d;
}

std::span<const uint8_t> OLEFile::ReadSector(uint32_t n) const {
    // Sector n follows the header's sector: it starts at (n + 1) * SectorSize.
    return block(data, uint64_t{n} + 1, SectorSize, "sector", n);
}

uint32_t OLEFile::ReadFat(uint32_t n) const {
    if (n >= Fat.size()) throw Failure(fmt::format("FAT entry {} beyond the FAT", n));
    return Fat[n];
}

std::span<const uint8_t> OLEFile::ReadMiniSector(uint32_t n) const {
    return block(ministream, n, MiniSectorSize, "mini sector", n);
}

uint32_t OLEFile::ReadMiniFat(uint32_t n) const {
    if (n >= MiniFat.size()) throw Failure(fmt::format("MiniFAT entry {} beyond the MiniFAT", n));
    return MiniFat[n];
}

std::vector<uint8_t> OLEFile::ReadChain(uint32_t start, SectorReader sector, SuccessorReader successor) const {
    std::vector<uint8_t> out;
    // A successor at or beyond the table's end either ends the chain or
    // fails at its own read before any further look-up, so a bit per table
    // entry serves as the seen set.
    const size_t tableSize = successor == &OLEFile::ReadFat ? Fat.size() : MiniFat.size();
    std::vector<bool> seen(tableSize);
    // Clearing the set is work too: a FAT of millions of entries costs a
    // file of a few sectors that lists one FAT sector again and again, and a
    // dir stream may then read a one-sector module stream thousands of times.
    Charge(tableSize / 8);
    uint32_t current = start;
    while (current != kEndOfChain) {
        const std::span<const uint8_t> bytes = (this->*sector)(current);
        Charge(bytes.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        const uint32_t next = (this->*successor)(current);
        if (next < tableSize) {
            if (seen[next]) break;
            seen[next] = true;
        }
        current = next;
    }
    return out;
}

std::vector<uint8_t> OLEFile::ReadChain(uint32_t start) const {
    return ReadChain(start, &OLEFile::ReadSector, &OLEFile::ReadFat);
}

std::vector<uint8_t> OLEFile::ReadMiniChain(uint32_t start) const {
    return ReadChain(start, &OLEFile::ReadMiniSector, &OLEFile::ReadMiniFat);
}

std::vector<uint8_t> OLEFile::GetStream(uint32_t index) const {
    if (index >= Directory.size()) return {};
    const DirectoryHeader& d = Directory[index].Header;
    std::vector<uint8_t> bytes = d.Size < Header.MiniSectorCutoff ? ReadMiniChain(d.SectStart) : ReadChain(d.SectStart);
    if (bytes.size() < d.Size) throw Failure(fmt::format("stream {} shorter than its size {}", index, d.Size));
    bytes.resize(d.Size);
    return bytes;
}

const Directory* OLEFile::FindStreamByName(std::u16string_view name) const {
    if (name.size() > kMaxNameUnits) return nullptr;
    const auto it = firstByName_.find(NameKey(std::u16string(name)));
    return it == firstByName_.end() ? nullptr : &Directory[it->second];
}

std::optional<uint32_t> OLEFile::Parent(uint32_t index) const {
    if (index >= parent_.size() || parent_[index] == kNoStream) return std::nullopt;
    return parent_[index];
}

StreamNames OLEFile::StreamsOf(std::optional<uint32_t> storage) const { return StreamNames(*this, storage); }

namespace {

// Each storage's children form a tree of sibling links below its child link.
// The walk takes every link of every entry it reaches, whatever the entry's
// type, and visits each entry once, so links that loop or that several
// entries share cost nothing more; the first link to reach an entry names
// its parent.
std::vector<uint32_t> parentsByLinks(const std::vector<Directory>& dir) {
    const size_t n = dir.size();
    std::vector<uint32_t> parent(n, kNoStream);
    std::vector<bool> seen(n);
    std::vector<uint32_t> stack;
    const auto reach = [&](uint32_t link, uint32_t from) {
        if (link >= n || seen[link]) return;
        seen[link] = true;
        parent[link] = from;
        stack.push_back(link);
    };
    if (n == 0) return parent;
    seen[0] = true;
    stack.push_back(0);
    while (!stack.empty()) {
        const uint32_t e = stack.back();
        stack.pop_back();
        const DirectoryHeader& h = dir[e].Header;
        // The root has no siblings: links from it lead only to its children.
        if (e != 0) {
            reach(h.SidLeftSib, parent[e]);
            reach(h.SidRightSib, parent[e]);
        }
        reach(h.SidChild, e);
    }
    return parent;
}

}  // namespace

Result<OLEFile> NewOLEFile(std::span<const uint8_t> data, uint64_t workLimit) {
    return OLEFile::Parse(OLEFile(workLimit), data);
}

Result<OLEFile> NewOLEFile(std::span<const uint8_t> data, WorkMeter& work) {
    return OLEFile::Parse(OLEFile(0, &work), data);
}

Result<OLEFile> OLEFile::Parse(OLEFile f, std::span<const uint8_t> data) {
    if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) return Result<OLEFile>::fail("Invalid signature");
    if (data.size() < kHeaderSize) return Result<OLEFile>::fail("file shorter than its header");

    f.data = data;
    f.Header = readHeader(data.data());
    const OLEHeader& h = f.Header;
    f.SectorSize = sizeFromShift(h.SectorShift);
    f.MiniSectorSize = sizeFromShift(h.MiniSectorShift);
    if (f.SectorSize == 0) throw Failure("sector size 0");
    f.SectorCount = static_cast<int64_t>(data.size() - kHeaderSize) / f.SectorSize;

    for (uint32_t s : h.SectFat) {
        if (s != kFreeSect) f.FatSectors.push_back(s);
    }

    // Only successors enter the seen set, so a DIFAT sector that names
    // itself is read twice before the loop is noticed.
    std::unordered_set<uint32_t> seenDif;
    uint32_t current = h.SectDifStart;
    while (current != kFreeSect && current != kEndOfChain) {
        const std::span<const uint8_t> sector = f.ReadSector(current);
        const size_t count = sector.size() / 4;
        if (count == 0) throw Failure("DIFAT sector holds no values");
        f.Charge(sector.size());
        for (size_t i = 0; i + 1 < count; ++i) {
            const uint32_t v = le32(sector.data() + 4 * i);
            if (v == kFreeSect) continue;
            if (f.FatSectors.size() >= kMaxFatSectors) throw Failure("FAT sector list beyond its bound");
            f.FatSectors.push_back(v);
        }
        const uint32_t next = le32(sector.data() + 4 * (count - 1));
        if (!seenDif.insert(next).second) {
            platform::consoleWrite(fmt::format("infinite loop detected at {} to {} starting at DIF", current, next));
            break;
        }
        current = next;
    }

    // The FAT's length is known before any of it is read.
    const uint64_t perSector = static_cast<uint64_t>(f.SectorSize) / 4;
    if (f.SectorSize > 0 && f.FatSectors.size() > kMaxFatEntries / std::max<uint64_t>(perSector, 1))
        throw Failure(fmt::format("FAT beyond {} entries", kMaxFatEntries));
    if (f.SectorSize > 0) f.Fat.reserve(f.FatSectors.size() * perSector);
    for (uint32_t s : f.FatSectors) {
        const std::span<const uint8_t> sector = f.ReadSector(s);
        f.Charge(sector.size());
        appendValues(f.Fat, sector, kMaxFatEntries, "FAT");
    }

    f.dirData_ = f.ReadChain(h.SectDirStart);
    const std::span<const uint8_t> dir(f.dirData_);
    for (size_t off = 0; off < dir.size(); off += kDirSlot) {
        const auto index = static_cast<uint32_t>(off / kDirSlot);
        Result<oleparse::Directory> d = NewDirectory(dir.subspan(off), index);
        if (!d) return Result<OLEFile>::fail(d.error());
        f.firstByName_.try_emplace(EntryKey(d->Header), index);
        f.Directory.push_back(std::move(d.value()));
    }

    if (f.Directory.empty()) throw Failure("empty directory");
    f.parent_ = parentsByLinks(f.Directory);
    for (const oleparse::Directory& d : f.Directory) {
        if (d.Header.Mse != kStreamObject) continue;
        const std::u16string key = EntryKey(d.Header);
        f.firstStreamByName_.try_emplace(key, d.Index);
        if (f.parent_[d.Index] != kNoStream) f.streamByPlace_.try_emplace(placeKey(f.parent_[d.Index], key), d.Index);
    }
    const DirectoryHeader& root = f.Directory.front().Header;
    if (root.SectStart == kEndOfChain) return f;

    f.ministream = f.ReadChain(root.SectStart);
    if (f.ministream.size() < root.Size) {
        platform::consoleWrite(
            fmt::format("specified size is larger than actual stream length {}\n", f.ministream.size()));
        throw Failure("mini stream shorter than the root entry's size");
    }

    const std::vector<uint8_t> miniFat = f.ReadChain(h.SectMiniFatStart);
    const auto sectorSize = static_cast<size_t>(f.SectorSize);
    size_t off = 0;
    for (; miniFat.size() - off >= sectorSize; off += sectorSize) {
        appendValues(f.MiniFat, std::span<const uint8_t>(miniFat).subspan(off, sectorSize), UINT64_MAX, "MiniFAT");
    }
    if (off < miniFat.size()) platform::consoleWrite("encountered EOF while parsing minifat\n");
    return f;
}

}  // namespace oleparse
