// OLE compound files, the VBA projects inside them, and the macro status of
// Office documents and their zip containers.
//
// Two kinds of bad outcome stay apart here because the zip path treats them
// differently: an error is a value returned to the caller (a member with an
// error is passed over), a failure is a thrown Failure that ends the whole
// status computation (ParseFile catches it and answers 2).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.hpp"
#include "oleparse/limits.hpp"

namespace oleparse {

using base::Result;

// What a corrupt file makes the reader read outside its data or its own
// tables, or a bound of limits.hpp passed.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The work budget spent. In a compound file it ends the call like any
// failure; a zip member that reaches it is passed over unless it is the
// document's VBA project part, since a bound reached says nothing of a macro.
class BoundReached : public Failure {
public:
    using Failure::Failure;
};

inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
// A sibling or child link to no entry.
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;
// The entry type (Mse) of a stream.
inline constexpr uint8_t kStreamObject = 2;

// Counts the bytes a status computation copies or decompresses and fails
// past its limit, so that no input can make the work grow faster than its
// size.
class WorkMeter {
public:
    explicit WorkMeter(uint64_t limit = kMaxWorkBytes) : limit_(limit) {}
    void Charge(uint64_t bytes);
    uint64_t Spent() const { return spent_; }
    uint64_t Left() const { return limit_ - spent_; }

private:
    uint64_t limit_;
    uint64_t spent_ = 0;
};

// The 512-byte file header, little-endian.
struct OLEHeader {
    uint8_t AbSig[8]{};
    uint8_t Clid[16]{};
    uint16_t MinorVersion = 0;
    uint16_t DllVersion = 0;
    uint16_t ByteOrder = 0;
    uint16_t SectorShift = 0;
    uint16_t MiniSectorShift = 0;
    uint16_t Reserved = 0;
    uint32_t Reserved1 = 0;
    uint32_t Reserved2 = 0;
    uint32_t CsectFat = 0;
    uint32_t SectDirStart = 0;
    uint32_t Signature = 0;
    uint32_t MiniSectorCutoff = 0;
    uint32_t SectMiniFatStart = 0;
    uint32_t CsectMiniFat = 0;
    uint32_t SectDifStart = 0;
    uint32_t CsectDif = 0;
    uint32_t SectFat[109]{};
};

// One directory entry: the first 126 bytes of its 128-byte slot.
struct DirectoryHeader {
    uint16_t AB[32]{};
    uint16_t CB = 0;
    uint8_t Mse = 0;
    uint8_t Flags = 0;
    uint32_t SidLeftSib = 0;
    uint32_t SidRightSib = 0;
    uint32_t SidChild = 0;
    uint8_t ClsId[16]{};
    uint32_t UserFlags = 0;
    uint64_t CreateTime = 0;
    uint64_t ModifyTime = 0;
    uint32_t SectStart = 0;
    uint32_t Size = 0;
    uint16_t PropType = 0;
};

struct Directory {
    DirectoryHeader Header;
    uint32_t Index = 0;  // position in storage order; the key of GetStream
    std::string Name;    // UTF-8, trailing NULs removed
    // The directory bytes from this entry's slot to the end of the directory
    // chain; kept as the reader found them, read by nothing.
    std::span<const uint8_t> data;
};

// Entry bytes from the entry's slot on, and its index. Error when fewer than
// 126 bytes are given.
Result<Directory> NewDirectory(std::span<const uint8_t> entry, uint32_t index);

// A name as the compound format compares names: its UTF-16 code units, each
// upper-cased by Unicode's simple mapping (platform::simpleUpperCase). Two
// names are equal when their keys are.
std::u16string NameKey(std::u16string name);

class OLEFile;

// Stream entries by name, as the compound format compares names; where a
// damaged file repeats a name, the first in storage order.
class StreamNames {
public:
    const Directory* Find(std::u16string_view name) const;

private:
    friend class OLEFile;
    explicit StreamNames(const OLEFile& file) : file_(&file) {}
    const OLEFile* file_;
    std::unordered_map<std::u16string, uint32_t> first_;
};

// A parsed compound file. It reads the caller's bytes in place: they must
// outlive the object. Only NewOLEFile builds one; it cannot be copied because
// its entries point into its own directory bytes.
class OLEFile {
public:
    OLEFile(OLEFile&&) = default;
    OLEFile& operator=(OLEFile&&) = default;
    OLEFile(const OLEFile&) = delete;
    OLEFile& operator=(const OLEFile&) = delete;

    std::span<const uint8_t> data;
    std::vector<uint8_t> ministream;
    OLEHeader Header;
    int64_t SectorSize = 0;
    int64_t MiniSectorSize = 0;
    int64_t SectorCount = 0;
    std::vector<uint32_t> FatSectors;
    std::vector<uint32_t> Fat;
    std::vector<uint32_t> MiniFat;
    std::vector<oleparse::Directory> Directory;

    using SectorReader = std::span<const uint8_t> (OLEFile::*)(uint32_t) const;
    using SuccessorReader = uint32_t (OLEFile::*)(uint32_t) const;

    // The SectorSize bytes at (n + 1) * SectorSize; failure when they do not
    // lie wholly inside data.
    std::span<const uint8_t> ReadSector(uint32_t n) const;
    uint32_t ReadFat(uint32_t n) const;
    std::span<const uint8_t> ReadMiniSector(uint32_t n) const;
    uint32_t ReadMiniFat(uint32_t n) const;
    // The bytes of a chain. Only successors enter the seen set, so a chain
    // back to its start yields the start sector twice; a successor seen
    // before ends the chain silently.
    std::vector<uint8_t> ReadChain(uint32_t start, SectorReader sector, SuccessorReader successor) const;
    std::vector<uint8_t> ReadChain(uint32_t start) const;
    std::vector<uint8_t> ReadMiniChain(uint32_t start) const;
    // The bytes of entry number index; empty for an index past the directory.
    std::vector<uint8_t> GetStream(uint32_t index) const;
    // The first entry in storage order whose name equals name as the
    // compound format compares names (NameKey): office suites open
    // "Project" when asked for "PROJECT". Any entry type matches, wherever
    // it stands in the tree.
    const oleparse::Directory* FindStreamByName(std::u16string_view name) const;
    // The entry whose child tree holds entry index, following the child and
    // sibling links from the root; none for the root and for an entry that
    // the links do not reach.
    std::optional<uint32_t> Parent(uint32_t index) const;
    // The stream entries among the children of storage; with none, every
    // stream entry of the file.
    StreamNames StreamsOf(std::optional<uint32_t> storage) const;

    // Adds to the work of this file's status computation; fails past its
    // limit.
    void Charge(uint64_t bytes) const { work_.Charge(bytes); }
    uint64_t WorkSpent() const { return work_.Spent(); }

private:
    friend Result<OLEFile> NewOLEFile(std::span<const uint8_t> data, uint64_t workLimit);
    explicit OLEFile(uint64_t workLimit) : work_(workLimit) {}

    std::vector<uint8_t> dirData_;
    std::unordered_map<std::u16string, uint32_t> firstByName_;
    std::vector<uint32_t> parent_;  // kNoStream: none
    mutable WorkMeter work_;
};

// Parses the whole file. Errors: no signature ("Invalid signature"), no
// full header, a last directory slot shorter than 126 bytes. The file may
// copy and decompress at most workLimit bytes in all.
Result<OLEFile> NewOLEFile(std::span<const uint8_t> data, uint64_t workLimit = kMaxWorkBytes);

// The UTF-16LE bytes of a VBA name, read once more as Windows-1252 from
// their UTF-8 form; the code page does not change the result.
std::string decodeUnicode(std::span<const uint8_t> bytes, uint16_t codePage);

struct VBAModule {
    std::string Code;
    std::string ModuleName;
    std::string StreamName;
    std::string Type;  // "bas", "cls", "frm" or empty
};

// The modules of the file's VBA project in dir-record order. The error
// "missing PROJECT stream" tells a file without a project from one whose
// project is rejected.
Result<std::vector<VBAModule>> ExtractMacros(const OLEFile& file);

// The bit count and masks of a copy token, from the length of the chunk's
// output so far.
struct CopyToken {
    uint16_t lengthMask;
    uint16_t offsetMask;
    uint32_t bitCount;
};
CopyToken copytoken_help(uint64_t difference);

// A compressed container in, its decompressed bytes out. A first byte other
// than 0x01 prints "invalid signature byte XX" and gives nothing; a bad
// chunk header ends the output there. Fails on empty input and on a chunk or
// copy token cut off by the end of the input.
std::vector<uint8_t> DecompressStream(std::span<const uint8_t> bytes);

// The macro status of a compound file or a zip container: 0 a VBA project
// was read, 1 none found, 2 not readable, rejected, or a failure. Never
// throws on bad input; memory that runs out (std::bad_alloc) is passed on,
// as it is no verdict on the file.
int ParseFile(const std::string& path);
// The same for the file's bytes already read whole.
int ParseFile(std::span<const uint8_t> bytes);

}  // namespace oleparse
