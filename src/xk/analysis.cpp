/*
 * Builds one file's analysis from the caller's values and parses its PE image and headers only
 * when first asked for.
 */
#include "xk/analysis.hpp"

namespace xk {

Analysis::Analysis(Engine& engine, std::string path, bool debug, std::string mode)
    : engine(engine), path(std::move(path)), debug(debug), mode(std::move(mode)) {}

const pe::Result<pe::Image>& Analysis::image() {
    // A failed parse is cached too, so it is never retried.
    if (!image_) image_.emplace(pe::parse(bytes()));
    return *image_;
}

const pe::Result<pe::Headers>& Analysis::headers() {
    if (!headers_) headers_.emplace(pe::readHeaders(bytes()));
    return *headers_;
}

}  // namespace xk
