// Bounds of the engine's own, beside the two size limits that the report
// prints (XkFileMax, XkFileLimit in xk.hpp).
#pragma once

#include <cstddef>

namespace xk {

// The block in which a file is read and in which a file above XkFileMax is
// streamed through the digests and the fuzzy hash: large enough that the
// reads cost nothing beside the sums, small enough to be no weight at all.
inline constexpr size_t kReadBlock = 1u << 20;

// Bytes of key text that the run's watch-word table may hold. A hostile file
// can hold millions of distinct "Linked" words, each up to the word-scan
// limit long; a real run meets a few dozen short ones. 1 MiB holds tens of
// thousands of them and keeps the table a small, fixed part of the run's
// memory (nothing reads the table, so a word that no longer joins changes no
// output).
inline constexpr size_t kWatchWordBytesMax = 1u << 20;

}  // namespace xk
