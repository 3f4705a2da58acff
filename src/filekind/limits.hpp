// Bounds of the file-type detector. Every test reads a bounded prefix except
// two, whose bounds are the first two here; both are part of the kinds'
// definitions, so a different value would name some real files differently.
#pragma once

#include <cstddef>

namespace filekind {

// A Matroska header names its document type near the start; searching past
// this prefix would let payload bytes that merely spell the name decide.
inline constexpr size_t kMatroskaWindow = 4096;

// An Office Open XML package is recognised by the names of its first few
// members; each search for the next local header looks at most this far, so
// a crafted header offset costs no more than this per search.
inline constexpr size_t kOfficeSearchWindow = 6000;

// How much of a file's head the detector is shown when the file is not read
// whole (a link to a file above the engine's size limit). Every test that
// reads at fixed offsets looks within the first 32,774 bytes (the ISO 9660
// test reaches farthest); the rest leaves the Office Open XML searches, which
// hop from member to member, room for first members of up to about a
// megabyte. A Zstandard frame behind skippable frames of more than that, or
// a media box longer than it, goes unnamed, which costs a file this large
// only its File_Type column.
inline constexpr size_t kHeadBytes = size_t{1} << 20;

}  // namespace filekind
