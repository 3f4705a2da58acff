// Bounds of the decoders.
#pragma once

#include <cstddef>

namespace codec {

// Most bytes one inflate call produces. The largest stream we inflate is a
// built-in item (the packer-signature database, about half a megabyte of
// text); documents read later carry their own, smaller member bounds. 64 MiB
// keeps a stream that expands a thousandfold (a "zip bomb") from taking the
// machine's memory while leaving every real item far below the bound.
inline constexpr std::size_t kInflateMax = 64u << 20;

}  // namespace codec
