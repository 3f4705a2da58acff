// Bounds of the file-type detector. Every test reads a bounded prefix except
// two, whose bounds are these; both are part of the kinds' definitions, so a
// different value would name some real files differently.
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

}  // namespace filekind
