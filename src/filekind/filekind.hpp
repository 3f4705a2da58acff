// The file-type detector: names a file's kind from its leading bytes. Only
// the kind's extension leaves the module; it fills the File_Type column.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "filekind/limits.hpp"

namespace filekind {

// The extension of the first kind whose test holds for the content, trying
// the groups Application, Image, Video, Audio, Font, Document and Archive in
// that order; "-" when no kind holds (always for empty content). The content
// is the file's bytes as already read; the detector never reads the file.
// For a file not read whole, its first kHeadBytes serve.
std::string_view extension(std::span<const uint8_t> content);

inline std::string_view extension(std::string_view content) {
    return extension(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
}

}  // namespace filekind
