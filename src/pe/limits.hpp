// Bounds of the PE reader that the file format leaves open.
#pragma once

#include <cstdint>

namespace pe {

// Import descriptors may share their lookup tables, so a few kilobytes of
// import data can name imports by the billion: 32 KiB of one repeated byte
// name 13 million, 2 MiB name 55 billion. Real executables import a few
// thousand symbols, the largest known some tens of thousands; a walk that
// reaches this many fails like import data that leave their section.
inline constexpr uint64_t kMaxImportSymbols = uint64_t{1} << 22;

}  // namespace pe
