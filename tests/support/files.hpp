// Whole-file reads and writes for tests that compare files byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testsupport {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the missing parent folders first.
inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file of the given size that holds prefix and then a hole of zeros, so
// that it takes no disk space; creates the missing parent folders first.
inline void sparseFile(const std::filesystem::path& p, std::uintmax_t size, const std::string& prefix = "") {
    writeFile(p, prefix);
    std::filesystem::resize_file(p, size);
}

}  // namespace testsupport
