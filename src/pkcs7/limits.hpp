// Bounds of the certificate path. Signature blobs come straight from the
// files being triaged, so every walk over them has a bound that a crafted
// blob cannot defeat.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pkcs7::limits {

// Deepest nesting of constructed objects the BER normaliser follows. Real
// Authenticode signatures nest about 20 levels (a time-stamp token or a
// nested signature inside an unauthenticated attribute adds some 10 each);
// two bytes per level would otherwise let a blob of a few kilobytes exhaust
// the stack of the recursive read.
inline constexpr int kMaxBerDepth = 128;

// Every object has at least an identifier and a length byte, and a read
// that never goes back over its input visits each byte once. A definite
// object whose children run past its end makes its parent read those bytes
// again, and nesting such objects doubles the work per level; refusing a read
// of more objects than the input has bytes keeps the work linear.
inline constexpr uint64_t kMaxBerObjectsPerByte = 1;

// Objects in one read, whatever the input's size. A real signature holds a
// few thousand (about a hundred per certificate); each costs some hundred
// bytes of tree, so this keeps the tree of a hostile blob of many megabytes
// within some tens of megabytes.
inline constexpr uint64_t kMaxBerObjects = 200'000;

// The normalised output only drops bytes (minimal lengths, end markers)
// except that an indefinite length becomes at most five length bytes, which
// its two end-marker bytes mostly pay for: real input never comes near twice
// its size. Re-read bytes (see above) are what could make it larger.
inline constexpr uint64_t kMaxDerGrowthFactor = 2;
inline constexpr uint64_t kMaxDerGrowthSlack = 64;

// Identifier octets of one BER object: the first byte and at most five
// continuation bytes, enough for any tag number below 2^35. Nothing that reads
// the output accepts larger tag numbers, and a bound keeps a run of 0xFF bytes
// from being walked once per re-read.
inline constexpr size_t kMaxTagBytes = 6;

}  // namespace pkcs7::limits
