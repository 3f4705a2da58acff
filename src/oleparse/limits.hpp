// Bounds on what one document may make the reader do. Nothing in a compound
// file or a zip container limits its own tables, so every count that a file
// can inflate has a ceiling here.
#pragma once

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
// kilobytes; a member that inflates past this is a bomb and is passed over
// like a member that cannot be read.
inline constexpr uint64_t kMaxMemberBytes = 100'000'000;

// Bytes one status computation may copy or decompress in all: zip members
// read, sector chains assembled, FAT entries gathered and module streams fed
// to the decompressor. A well-formed document touches each of its bytes a
// few times (below 400,000,000 for the largest file the engine takes), but
// a dir stream may name one large module stream 65,535 times, and a zip may
// name one member's data from many directory entries. Past this the call
// fails, which bounds its time whatever the input.
inline constexpr uint64_t kMaxWorkBytes = uint64_t{1} << 30;

// Decompressed module source that one call keeps in its module list. VBA
// limits a module to 64 K lines and real projects hold a few megabytes of
// source; a dir stream that points many modules into one stream at many
// offsets could otherwise make the list hold gigabytes.
inline constexpr uint64_t kMaxSourceBytes = uint64_t{64} << 20;

}  // namespace oleparse
