// Bounds of the keyword counter. The scan keeps no more than these, whatever
// the file holds, so its memory is fixed and its time linear in the size.
#pragma once

#include <cstddef>

namespace xkpdf {

// One read of the scan fills at most this many bytes; a file of any size is
// read through this one buffer.
inline constexpr size_t kReadBuffer = 4096;

// The token keeps this many of its bytes, the length of the longest keyword
// ("/EmbeddedFile"). A longer token can equal no keyword, so only its length
// is followed; without the cap a file of one long run of letters would make
// the token as large as the file.
inline constexpr size_t kTokenKeep = 13;

}  // namespace xkpdf
