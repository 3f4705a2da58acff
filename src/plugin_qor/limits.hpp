// Bounds of the per-file plugin.
#pragma once

#include <cstddef>

namespace plugin_qor {

// The piece in which the master digest list is read. Lists run to hundreds
// of megabytes; read whole, the file would sit in memory beside the keys
// taken from it. 1 MiB makes the reads cost nothing beside the parse and is
// no weight at all.
inline constexpr size_t kDigestListPieceBytes = 1u << 20;

}  // namespace plugin_qor
