// Bounds on what one document may make the reader do. Nothing in a compound
// file or a zip container limits its own tables, so every count that a file
// can inflate has a ceiling here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oleparse {

// Entries of the FAT. A file may list the same FAT sector again and again
// (in the header's list and along a DIFAT chain), and each listing adds a
// whole sector of entries. The engine hands over files below 100,000,000
// bytes, which hold at most 195,313 sectors of 512 bytes; 4,194,304 entries
// (16 MiB) describe twenty times that, so only such repeats reach the bound.
inline constexpr uint64_t kMaxFatEntries = uint64_t{1} << 22;

// Numbers gathered from the header and the DIFAT chain. A FAT of
// kMaxFatEntries entries needs 32,768 sectors of 512 bytes; a longer list
// can only repeat sectors.
inline constexpr uint64_t kMaxFatSectors = kMaxFatEntries / 128;

// Bytes one zip member may yield when it is read whole: the size of the
// largest file the engine analyses. A vbaProject.bin is a few hundred
// kilobytes; an embedded object (a pasted picture, a scanned page) may be
// far larger and still honest. A compound member that declares more, or more
// than the work left (below), is not inflated at all: reaching a bound says
// nothing of a macro, so such a member is passed over like one without a
// project, unless it is the document's VBA project part (named
// *vbaProject.bin, or given the VBA project content type), which leaves the
// container not readable (2). A member is read into a buffer of the size it
// declares and no larger: one that yields more is not readable either.
inline constexpr uint64_t kMaxMemberBytes = 100'000'000;

// Bytes of [Content_Types].xml read to tell which member is the VBA project
// part. Office lists one part per line of about 150 bytes: a presentation of
// a thousand slides with their layouts and notes needs well under 1 MiB.
// Larger ones are not read, and leave every member that cannot be read in
// doubt (as if it were the project part).
inline constexpr uint64_t kMaxContentTypesBytes = uint64_t{4} << 20;

// Bytes one status computation may read, copy or decompress in all: the
// compressed bytes libzip takes from the file, zip members inflated, sector
// chains assembled, FAT entries gathered and module streams fed to the
// decompressor. The budget grows with the file, so that no input costs more
// than a fixed multiple of its own size:
//  - kWorkPerFileByte covers a document made wholly of compound parts: a
//    compound file touches each of its bytes two or three times, and office
//    parts deflate by 2 to 10, so 32 leaves a margin above 3 x 10;
//  - kWorkFloor lets a small document hold objects of very high ratio (a
//    blank picture of 30 MB deflates to 30 KB), of which only the inflated
//    bytes and the FAT, directory and project streams are read;
//  - kMaxWorkBytes caps it for large files, which reach it from 32.5 MiB on.
// Zip members whose bytes overlap are refused, so the compressed bytes read
// never pass the file's size, and a member that says in the central
// directory that it is larger than the work left costs nothing. The end of
// the budget makes the VBA project being read one that could not be read,
// fails a compound file whose own tables it stops (status 2), and in a zip
// container stops the member being read, as the member bound does.
inline constexpr uint64_t kWorkFloor = uint64_t{32} << 20;
inline constexpr uint64_t kWorkPerFileByte = 32;
inline constexpr uint64_t kMaxWorkBytes = uint64_t{1} << 30;

constexpr uint64_t workBudget(uint64_t fileBytes) {
    if (fileBytes >= (kMaxWorkBytes - kWorkFloor) / kWorkPerFileByte) return kMaxWorkBytes;
    return kWorkFloor + kWorkPerFileByte * fileBytes;
}

// Code units of the longest name that a directory entry holds (32, with no
// terminating NUL), and bytes of the longest legacy text that spells as many:
// no code page takes more than four bytes for one code unit (GB 18030). A
// module's stream name past these finds no stream and is not decoded.
inline constexpr size_t kMaxNameUnits = 32;
inline constexpr size_t kMaxMbcsNameBytes = 4 * kMaxNameUnits;

// Decompressed module source that one call keeps in its module list. VBA
// limits a module to 64 K lines and real projects hold a few megabytes of
// source; a dir stream that points many modules into one stream at many
// offsets could otherwise make the list hold gigabytes.
inline constexpr uint64_t kMaxSourceBytes = uint64_t{64} << 20;

}  // namespace oleparse
