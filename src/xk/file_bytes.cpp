/*
 * Reads whole files for the inspectors. readFile first takes bytes the driver already holds
 * through sharedContent, and opens an IoReader only otherwise. readAll sizes its buffer from the
 * end offset, then keeps only what readAt delivered.
 */
#include "xk/file_bytes.hpp"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "xk/content.hpp"

namespace xk {

IoReader::IoReader(const std::string& path) : in_(path, std::ios::binary) {}

size_t IoReader::readAt(uint64_t off, std::span<uint8_t> out) {
    if (!in_.is_open() || out.empty()) return 0;
    // Clearing eof and fail left by an earlier short read is needed, or the seek fails and every
    // later read returns 0.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(off), std::ios::beg);
    if (!in_) return 0;
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<size_t>(in_.gcount());
}

std::vector<uint8_t> IoReader::readAll() {
    std::vector<uint8_t> out;
    if (!in_.is_open()) return out;
    in_.clear();
    in_.seekg(0, std::ios::end);
    const auto end = in_.tellg();
    if (end <= 0) return out;
    out.resize(static_cast<size_t>(end));
    // Trims the zeroed tail if the file shrank after tellg.
    out.resize(readAt(0, out));
    return out;
}

std::unique_ptr<IoReader> ioReader(const std::string& path) {
    try {
        return std::make_unique<IoReader>(path);
    } catch (const std::exception& e) {
        std::fputs(fmt::format("ioReader  {}\n", e.what()).c_str(), stdout);
        return nullptr;
    }
}

std::optional<FileBytes> readFile(const std::string& path) {
    if (const auto shared = sharedContent(path)) return FileBytes{true, *shared, {}};
    auto reader = ioReader(path);
    if (!reader) return std::nullopt;
    return FileBytes{reader->isOpen(), std::nullopt, reader->readAll()};
}

}  // namespace xk
