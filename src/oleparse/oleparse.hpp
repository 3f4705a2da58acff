// OLE compound files, the VBA projects inside them, and the macro status of
// Office documents and their zip containers.
//
// Two kinds of bad outcome: an error is a value returned to the caller, a
// failure is a thrown Failure. Either one ends only the place where it
// arose: the VBA project being read, or the zip member being judged; a
// failure of the file itself (the compound file's tables, the zip's
// directory) ends the status computation (ParseFile catches it and answers 2).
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

// The work budget spent. A project that reaches it could not be read; a zip
// member that reaches it before a project is seen in it is passed over unless
// it is the document's VBA project part, since a bound reached says nothing
// of a macro.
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
// The key of an entry's name: its 32 code units less the trailing NULs, as
// its Name holds them.
std::u16string EntryKey(const DirectoryHeader& h);

class OLEFile;

// Stream entries by name, as the compound format compares names, among the
// children of one storage or, with none, in the whole file; where a damaged
// file repeats a name, the first in storage order.
class StreamNames {
public:
    const Directory* Find(std::u16string_view name) const;

private:
    friend class OLEFile;
    StreamNames(const OLEFile& file, std::optional<uint32_t> storage) : file_(&file), storage_(storage) {}
    const OLEFile* file_;
    std::optional<uint32_t> storage_;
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
    void Charge(uint64_t bytes) const { meter().Charge(bytes); }
    uint64_t WorkSpent() const { return meter().Spent(); }

private:
    friend class StreamNames;
    friend Result<OLEFile> NewOLEFile(std::span<const uint8_t> data, WorkMeter& work);
    friend Result<OLEFile> NewOLEFile(std::span<const uint8_t> data, uint64_t workLimit);
    explicit OLEFile(uint64_t workLimit, WorkMeter* shared = nullptr) : work_(workLimit), shared_(shared) {}
    WorkMeter& meter() const { return shared_ != nullptr ? *shared_ : work_; }
    static Result<OLEFile> Parse(OLEFile f, std::span<const uint8_t> data);

    std::vector<uint8_t> dirData_;
    std::unordered_map<std::u16string, uint32_t> firstByName_;
    // Stream entries only: the first of each name in the file, and the first
    // of each name among a storage's children (the key is the storage's
    // index as two code units, then the name's key).
    std::unordered_map<std::u16string, uint32_t> firstStreamByName_;
    std::unordered_map<std::u16string, uint32_t> streamByPlace_;
    std::vector<uint32_t> parent_;  // kNoStream: none
    mutable WorkMeter work_;
    WorkMeter* shared_;  // the caller's, when the work is charged there
};

// Parses the whole file. Errors: no signature ("Invalid signature"), no
// full header, a last directory slot shorter than 126 bytes. The file may
// copy and decompress at most workLimit bytes in all.
Result<OLEFile> NewOLEFile(std::span<const uint8_t> data, uint64_t workLimit = kMaxWorkBytes);
// The same, charging every byte of work to the caller's meter as it is done,
// so that what a file spent before a failure stays spent.
Result<OLEFile> NewOLEFile(std::span<const uint8_t> data, WorkMeter& work);

// The UTF-16LE bytes of a VBA name, read once more as Windows-1252 from
// their UTF-8 form; the code page does not change the result.
std::string decodeUnicode(std::span<const uint8_t> bytes, uint16_t codePage);

struct VBAModule {
    std::string Code;
    std::string ModuleName;
    std::string StreamName;
    std::string Type;  // "bas", "cls", "frm" or empty
};

// The dir streams of the file's VBA storages, in storage order. A VBA
// project is known by its VBA storage, the storage that holds the dir
// stream beside _VBA_PROJECT and the module streams, wherever it stands (a
// document's own, or that of an object embedded in it); a PROJECT entry
// alone is none.
std::vector<const Directory*> VBAStorages(const OLEFile& file);

// The modules of the VBA project whose dir stream is dir, in dir-record
// order. The module types come from the PROJECT stream beside the VBA
// storage, where there is one.
Result<std::vector<VBAModule>> ExtractMacros(const OLEFile& file, const Directory& dir);
// The same for the file's first VBA storage; the error "missing dir stream"
// when it has none.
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
// was read (any one of those it holds), 1 none found, 2 a project that could
// not be read and none that could, an encrypted package, or a file that is
// not readable as either kind. Never throws on bad input; memory that runs
// out (std::bad_alloc) is passed on, as it is no verdict on the file.
int ParseFile(const std::string& path);
// The same for the file's bytes already read whole.
int ParseFile(std::span<const uint8_t> bytes);

}  // namespace oleparse
